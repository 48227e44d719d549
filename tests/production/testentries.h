#pragma once

// The test classes of the production executable, run in order by main.cpp:
// the program's entry first, while no application object exists, then the
// window tests inside one.
int runProgramTests(int argc, char **argv);
int runSettingsTests(int argc, char **argv);
int runStationTests(int argc, char **argv);
int runChildProgramTests(int argc, char **argv);
int runPasswordTests(int argc, char **argv);
int runOperatorTests(int argc, char **argv);
// The child-process side of the language cases: builds the station under the
// locale it was given and prints what it chose.
int runLanguageProbe();
