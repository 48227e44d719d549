// A small program that the Utils tests start: it exits with a chosen code,
// prints its arguments, sleeps, kills itself or asks for a password.
//
//   utilshelper exit N            prints "exit N", ends with code N
//   utilshelper args A B ...      prints each argument as "[A]" on its own line
//   utilshelper sleep MS PIDFILE  writes its pid to PIDFILE, then sleeps MS ms
//   utilshelper signal            kills itself with SIGKILL
//   utilshelper nul               prints "before", a NUL byte and "after"
//   utilshelper password          reads a password through Utils, then prints
//                                 "RESULT:<password>:ECHO=<0|1>" (the echo flag
//                                 of standard input afterwards)
#include "core/runtime/utils.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 100;
    const char *mode = argv[1];
    if (!std::strcmp(mode, "exit") && argc >= 3) {
        std::printf("exit %s\n", argv[2]);
        return std::atoi(argv[2]);
    }
    if (!std::strcmp(mode, "args")) {
        for (int i = 2; i < argc; ++i)
            std::printf("[%s]\n", argv[i]);
        return 0;
    }
    if (!std::strcmp(mode, "sleep") && argc >= 4) {
        if (FILE *pidFile = std::fopen(argv[3], "w")) {
            std::fprintf(pidFile, "%ld\n", long(::getpid()));
            std::fclose(pidFile);
        }
        const long ms = std::atol(argv[2]);
        timespec rest{ms / 1000, (ms % 1000) * 1000000L};
        while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
        return 0;
    }
    if (!std::strcmp(mode, "signal")) {
        std::fflush(stdout);
        ::kill(::getpid(), SIGKILL);
        return 101;
    }
    if (!std::strcmp(mode, "nul")) {
        std::fwrite("before\0after\n", 1, 13, stdout);
        return 0;
    }
    if (!std::strcmp(mode, "password")) {
        const QString password = Utils::getPasswordFromConsole();
        termios now{};
        const int echo = ::tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ECHO) ? 1 : 0;
        std::printf("RESULT:%s:ECHO=%d\n", password.toUtf8().constData(), echo);
        return 0;
    }
    return 100;
}
