// SPDX-License-Identifier: GPL-2.0-or-later
#include <converter/converter_app.h>

#include <converter/converter_dlg.h>

#include "converter_icon.h"

namespace converter {

CConverterApp::CConverterApp(int& argc, char** argv) : QApplication(argc, argv) {
    // Message boxes take this as their caption.
    setApplicationName(QStringLiteral("dotgrab"));
    setWindowIcon(converterIcon());
}

int CConverterApp::InitInstance() {
    CConverterDlg dialog;
    dialog.exec();
    return 0;
}

} // namespace converter
