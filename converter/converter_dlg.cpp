#include "converter_dlg.h"

#include "converter_icon.h"
#include "dialog_units.h"
#include "point_file_writer.h"
#include <decoder/text_exception.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <new>

namespace {

// The layout in dialog units: the client area, then each control's x, y, width, height.
constexpr QSize kClientSize(182, 71);
constexpr QRect kExitRect(130, 5, 50, 14);
constexpr QRect kDescriptionRect(5, 10, 115, 35);
constexpr QRect kLoadRect(5, 50, 60, 15);
constexpr QRect kSaveRect(70, 50, 60, 15);

/// The wait cursor for as long as it lives: decoding or writing millions of points
/// blocks the dialog.
class BusyCursor {
  public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

/// A path as the file system spells it.
std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

CConverterDlg::CConverterDlg(QWidget* parent) : QDialog(parent), m_icon(converterIcon()) {
    m_askPicturePath = [this] { return askPicturePath(); };
    m_askPointFilePath = [this] { return askPointFilePath(); };
    m_showMessage = [this](const QString& text) { showMessage(text); };

    setWindowTitle(tr("Picture analyzer"));
    setWindowIcon(m_icon);
    QFont dialogFont(QStringLiteral("MS Sans Serif"));
    dialogFont.setStyleHint(QFont::SansSerif);
    dialogFont.setPointSize(8);
    setFont(dialogFont);
    const QSize baseUnits = dialogBaseUnits(fontMetrics());

    // Created in tab order: Exit, the text (which takes no focus), Load, Save.
    m_exitButton = new QPushButton(tr("Exit"), this);
    m_exitButton->setObjectName(QStringLiteral("exitButton"));
    m_exitButton->setGeometry(mapDialogRect(kExitRect, baseUnits));
    m_exitButton->setDefault(true);

    m_description = new QLabel(tr("Picture analyzer\n"
                                  "Input picture get out text file\n"
                                  "Part of Minkowski's dimension computing system"),
                               this);
    m_description->setObjectName(QStringLiteral("descriptionLabel"));
    m_description->setGeometry(mapDialogRect(kDescriptionRect, baseUnits));
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_description->setWordWrap(true);

    m_loadButton = new QPushButton(tr("Load picture"), this);
    m_loadButton->setObjectName(QStringLiteral("loadPictureButton"));
    m_loadButton->setGeometry(mapDialogRect(kLoadRect, baseUnits));
    m_loadButton->setAutoDefault(false);

    m_saveButton = new QPushButton(tr("Save data"), this);
    m_saveButton->setObjectName(QStringLiteral("saveDataButton"));
    m_saveButton->setGeometry(mapDialogRect(kSaveRect, baseUnits));
    m_saveButton->setAutoDefault(false);

    setFixedSize(mapDialogRect(QRect(QPoint(0, 0), kClientSize), baseUnits).size());
    m_exitButton->setFocus();

    connect(m_exitButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_loadButton, &QPushButton::clicked, this, &CConverterDlg::OnLoadPicture);
    connect(m_saveButton, &QPushButton::clicked, this, &CConverterDlg::OnSaveData);
}

CConverterDlg::~CConverterDlg() = default;

void CConverterDlg::OnLoadPicture() {
    const QString path = m_askPicturePath();
    if (path.isEmpty()) {
        return;
    }
    QString failure;
    {
        BusyCursor busy;
        try {
            LoadPicturePoints(nativePath(path), m_points);
        } catch (const CTextException&) {
            failure = tr("Unrecognized file format");
        } catch (const std::bad_alloc&) {
            failure = tr("Not enough memory for the points of this picture.");
        }
    }
    if (!failure.isEmpty()) {
        m_showMessage(failure);
    }
}

void CConverterDlg::OnSaveData() {
    if (m_points.empty()) {
        m_showMessage(tr("First you need to give us data to analyze!\nPress load picture."));
        return;
    }
    const QString path = m_askPointFilePath();
    if (path.isEmpty()) {
        return;
    }
    QString failure;
    {
        BusyCursor busy;
        try {
            WritePointFile(nativePath(path), m_points);
        } catch (const PointFileError& error) {
            failure =
                tr("Could not save the point file\n%1\n%2").arg(path, QString::fromLocal8Bit(error.reason()));
        }
    }
    if (!failure.isEmpty()) {
        m_showMessage(failure);
    }
}

QString CConverterDlg::askPicturePath() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile: a typed name of a file that does not exist is accepted, and the load
    // then reports it as any other file it cannot read.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString CConverterDlg::askPointFilePath() {
    QFileDialog dialog(this);
    // Save mode asks before an existing file is replaced; no default suffix, so the
    // name is used exactly as given.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void CConverterDlg::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok, this);
    box.exec();
}
