// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// dotgrab's application object: runs the dialog and ends.

#include <QApplication>

namespace converter {

class CConverterApp : public QApplication {
    Q_OBJECT

  public:
    /// argc must outlive the application, as for any QApplication.
    CConverterApp(int& argc, char** argv);

    /// Runs the "Picture analyzer" dialog until it is closed; returns the exit status.
    int InitInstance();
};

} // namespace converter
