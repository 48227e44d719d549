#pragma once

// The version of the core the programs carry: the same text that main() sets
// as the application version.
class BrimwellLib final
{
public:
    BrimwellLib() = delete;

    // "5.2.3.0"; a constant that lives as long as the program.
    static const char *getVersion();
};
