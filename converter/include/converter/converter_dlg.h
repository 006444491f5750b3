#pragma once
// The "Picture analyzer" dialog: turns a picture into a point file.

#include <converter/picture_points.h>

#include <QDialog>

#include <functional>

namespace converter {

/// dotgrab's one dialog: "Load picture" fills m_points from a picture, "Save data"
/// writes them as a point file, "Exit" (also Escape and the close box) ends it.
class CConverterDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CConverterDlg(QWidget* parent = nullptr);
    ~CConverterDlg() override;

    /// Asks for the picture to load; an empty path means Cancel. Tests replace it.
    std::function<QString()> m_askPicturePath;
    /// Asks for the point file to write; an empty path means Cancel. Tests replace it.
    std::function<QString()> m_askPointFilePath;
    /// Shows text in a message box with the application's name as its caption and one
    /// OK button. Tests replace it to record the text instead.
    std::function<void(const QString& text)> m_showMessage;

    /// The points of the last successful load.
    const PointList& points() const { return m_points; }

  public slots:
    void OnLoadPicture();
    void OnSaveData();

  private:
    QString askPicturePath();
    QString askPointFilePath();
    void showMessage(const QString& text);

    PointList m_points;
};

} // namespace converter
