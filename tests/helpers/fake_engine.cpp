// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for the engine in the front end's tests. Its first argument
// (where the engine takes the point file) chooses what it does:
//   report       a small report: echo, two pass lines, dim, empty line, time
//   crlf         the same report with CR LF line ends
//   long:N       one line of N 'x' characters
//   lines:N      an echo line, N pass lines, dim, empty line, time
//   nolf         two lines, the last without a line feed
//   empty        nothing at all
//   stderr       the echo line on stdout, "File not found" on stderr, status -1
//   exit:N       one line "exit N", then status N
//   crash        one line, then abort()
//   hang         its process id as one line, then sleeps until killed
//   step         the echo line and pass 0, then waits (up to 20 s) for a file "go" in the
//                current directory, then passes 1 and 2, dim, empty line, time
//   anything else: each argument on a line of its own, exactly as received
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void report(const char* name, int passes, const char* end) {
    std::printf("%s%s", name, end);
    for (int pass = 0; pass < passes; ++pass) {
        std::printf("%d: N(eps) = %d, eps = %d%s", pass, 1 << (passes - 1 - pass), 1 << pass, end);
    }
    std::printf("dim = 1%s%sTime: 0%s", end, end, end);
}

bool hasPrefix(const char* text, const char* prefix, int* number) {
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(text, prefix, length) != 0) {
        return false;
    }
    *number = std::atoi(text + length);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    const char* mode = argc > 1 ? argv[1] : "";
    int number = 0;
    if (std::strcmp(mode, "report") == 0) {
        report(mode, 2, "\n");
    } else if (std::strcmp(mode, "crlf") == 0) {
        report(mode, 2, "\r\n");
    } else if (hasPrefix(mode, "long:", &number)) {
        std::printf("%s\n", std::string(static_cast<std::size_t>(number), 'x').c_str());
    } else if (hasPrefix(mode, "lines:", &number)) {
        report(mode, number, "\n");
    } else if (std::strcmp(mode, "nolf") == 0) {
        std::printf("first\nlast");
    } else if (std::strcmp(mode, "empty") == 0) {
    } else if (std::strcmp(mode, "stderr") == 0) {
        std::printf("%s\n", mode);
        std::fflush(stdout);
        std::fprintf(stderr, "File not found\n");
        return -1;
    } else if (hasPrefix(mode, "exit:", &number)) {
        std::printf("exit %d\n", number);
        return number;
    } else if (std::strcmp(mode, "crash") == 0) {
        std::printf("before crash\n");
        std::fflush(stdout);
        std::abort();
    } else if (std::strcmp(mode, "step") == 0) {
        std::printf("step\n0: N(eps) = 4, eps = 1\n");
        std::fflush(stdout);
        struct stat info {};
        for (int waited = 0; waited < 2000 && ::stat("go", &info) != 0; ++waited) {
            usleep(10000);
        }
        std::printf("1: N(eps) = 2, eps = 2\n2: N(eps) = 1, eps = 4\ndim = 1\n\nTime: 0\n");
    } else if (std::strcmp(mode, "hang") == 0) {
        std::printf("%ld\n", static_cast<long>(getpid()));
        std::fflush(stdout);
        for (;;) {
            pause();
        }
    } else {
        for (int i = 1; i < argc; ++i) {
            std::printf("%s\n", argv[i]);
        }
    }
    return 0;
}
