// SPDX-License-Identifier: GPL-2.0-or-later
#include <converter/converter_dlg.h>

#include <converter/dialog_units.h>
#include <converter/point_file_writer.h>

#include "converter_icon.h"
#include <decoder/decoder.h>
#include <decoder/text_exception.h>

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include <new>

namespace converter {

namespace {

// The layout in dialog units: the client area, then each control's x, y, width, height.
constexpr QSize kClientSize(182, 71);
constexpr QRect kExitRect(130, 5, 50, 14);
constexpr QRect kDescriptionRect(5, 10, 115, 35);
constexpr QRect kLoadRect(5, 50, 60, 15);
constexpr QRect kSaveRect(70, 50, 60, 15);
// The line that tells what was loaded, under the buttons; the dialog grows by it.
constexpr QRect kStatusRect(5, 68, 175, 10);
constexpr int kStatusGrowth = 10;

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

CConverterDlg::CConverterDlg(QWidget* parent) : QDialog(parent) {
    m_askPicturePath = [this] { return askPicturePath(); };
    m_askPointFilePath = [this] { return askPointFilePath(); };
    m_showMessage = [this](const QString& text) { showMessage(text); };

    setWindowTitle(tr("Picture analyzer"));
    setWindowIcon(converterIcon());
    QFont dialogFont(QStringLiteral("MS Sans Serif"));
    dialogFont.setStyleHint(QFont::SansSerif);
    dialogFont.setPointSize(8);
    setFont(dialogFont);
    const QSize baseUnits = dialogBaseUnits(fontMetrics());

    // Created in tab order: Exit, the text (which takes no focus), Load, Save.
    auto* exitButton = new QPushButton(tr("Exit"), this);
    exitButton->setObjectName(QStringLiteral("exitButton"));
    exitButton->setGeometry(mapDialogRect(kExitRect, baseUnits));
    exitButton->setDefault(true);

    auto* description = new QLabel(tr("Picture analyzer\n"
                                      "Input picture get out text file\n"
                                      "Part of Minkowski's dimension computing system"),
                                   this);
    description->setObjectName(QStringLiteral("descriptionLabel"));
    description->setGeometry(mapDialogRect(kDescriptionRect, baseUnits));
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description->setWordWrap(true);

    auto* loadButton = new QPushButton(tr("Load picture"), this);
    loadButton->setObjectName(QStringLiteral("loadPictureButton"));
    loadButton->setGeometry(mapDialogRect(kLoadRect, baseUnits));
    loadButton->setAutoDefault(false);

    auto* saveButton = new QPushButton(tr("Save data"), this);
    saveButton->setObjectName(QStringLiteral("saveDataButton"));
    saveButton->setGeometry(mapDialogRect(kSaveRect, baseUnits));
    saveButton->setAutoDefault(false);

    setFixedSize(mapDialogRect(QRect(QPoint(0, 0), kClientSize), baseUnits).size());
    exitButton->setFocus();
    setAcceptDrops(true);

    connect(exitButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(loadButton, &QPushButton::clicked, this, &CConverterDlg::OnLoadPicture);
    connect(saveButton, &QPushButton::clicked, this, &CConverterDlg::OnSaveData);
}

CConverterDlg::~CConverterDlg() = default;

void CConverterDlg::OnLoadPicture() {
    const QString path = m_askPicturePath();
    if (path.isEmpty()) {
        return;
    }
    loadPicture(path);
}

void CConverterDlg::loadPicture(const QString& path) {
    QString failure;
    int width = 0;
    int height = 0;
    {
        BusyCursor busy;
        try {
            // The picture is kept until its points are collected, for its size; the points
            // are collected aside, so a failure leaves the earlier ones.
            PointList fresh;
            {
                const decoder::Picture picture = decoder::decodeFile(nativePath(path));
                width = picture.width;
                height = picture.height;
                appendPicturePoints(picture, fresh);
            }
            m_points.swap(fresh);
            m_picturePath = path;
        } catch (const CTextException&) {
            failure = tr("Unrecognized file format");
        } catch (const std::bad_alloc&) {
            failure = tr("Not enough memory for the points of this picture.");
        }
    }
    if (!failure.isEmpty()) {
        m_showMessage(failure);
        return;
    }
    showLoaded(width, height);
}

void CConverterDlg::showLoaded(int width, int height) {
    if (m_status == nullptr) {
        const QSize baseUnits = dialogBaseUnits(fontMetrics());
        m_status = new QLabel(this);
        m_status->setObjectName(QStringLiteral("statusLabel"));
        m_status->setGeometry(mapDialogRect(kStatusRect, baseUnits));
        m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_status->setFocusPolicy(Qt::NoFocus);
        setFixedSize(
            mapDialogRect(QRect(QPoint(0, 0), kClientSize + QSize(0, kStatusGrowth)), baseUnits).size());
        m_status->show();
    }
    const QString name = QFileInfo(m_picturePath).fileName();
    const QString points =
        m_points.empty()
            ? tr("all white, no points")
            : tr("%1 points").arg(QLocale::c().toString(static_cast<qulonglong>(m_points.size())));
    const QString text = tr("%1: %2 x %3, %4").arg(name).arg(width).arg(height).arg(points);
    m_status->setToolTip(QDir::toNativeSeparators(m_picturePath));
    m_status->setText(m_status->fontMetrics().elidedText(text, Qt::ElideMiddle, m_status->width()));
    m_status->setAccessibleName(text);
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
    // The formats the decoder reads, by their usual extensions; the content decides in the
    // end, so "All files" is offered too.
    dialog.setNameFilters({tr("Pictures (%1)").arg(QString::fromStdString(decoder::pictureFilePatterns())),
                           tr("All files (*)")});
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
    // The picture's name with ".txt", beside the picture.
    if (!m_picturePath.isEmpty()) {
        const QFileInfo picture(m_picturePath);
        dialog.setDirectory(picture.absolutePath());
        dialog.selectFile(
            picture.absoluteDir().filePath(picture.completeBaseName() + QStringLiteral(".txt")));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void CConverterDlg::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.constFirst().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void CConverterDlg::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.constFirst().isLocalFile()) {
        return;
    }
    event->acceptProposedAction();
    // Loaded once the drop is over: a large picture takes seconds, and the program the
    // file came from should not wait for that.
    const QString path = urls.constFirst().toLocalFile();
    QMetaObject::invokeMethod(
        this, [this, path] { loadPicture(path); }, Qt::QueuedConnection);
}

void CConverterDlg::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok, this);
    box.exec();
}

} // namespace converter
