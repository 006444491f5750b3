// dotgrab: with no arguments the "Picture analyzer" dialog; with a picture and a
// point file the same conversion without a window.

#include "batch.h"
#include "converter_app.h"

#include <iostream>

int main(int argc, char* argv[]) {
    if (argc == 3) {
        // No QApplication here: batch mode must run without a display.
        return RunBatch(argv[1], argv[2], std::cerr);
    }
    if (argc != 1) {
        std::cerr << kBatchUsage << '\n';
        return 2;
    }
    CConverterApp app(argc, argv);
    return app.InitInstance();
}
