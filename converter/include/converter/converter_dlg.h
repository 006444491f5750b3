// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The "Picture analyzer" dialog: turns a picture into a point file.

#include <converter/picture_points.h>

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;

namespace converter {

/// dotgrab's one dialog: "Load picture" (or a picture dropped on it) fills m_points from a
/// picture, "Save data" writes them as a point file, "Exit" (also Escape and the close box)
/// ends it. After the first load a line under the buttons tells what was loaded.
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
    /// The picture of the last successful load; empty before one.
    const QString& picturePath() const { return m_picturePath; }
    /// Loads the picture at path as "Load picture" does once a name is chosen.
    void loadPicture(const QString& path);

  public slots:
    void OnLoadPicture();
    void OnSaveData();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    QString askPicturePath();
    QString askPointFilePath();
    void showMessage(const QString& text);
    void showLoaded(int width, int height);

    PointList m_points;
    QString m_picturePath;
    QLabel* m_status = nullptr; // made by the first load, so the dialog opens as designed
};

} // namespace converter
