// Loads a generated JSON flash file of 2,000 configurations with 25 fastboot
// commands each (50,000 command entries, each run by its own configuration:
// about 9 MB) and prints the load time, and the time releasing the model
// takes, next to the time RapidJSON alone takes to parse the same bytes into
// its own document, measured in the same run. The ratios to that parse are the
// figures (the last two lines).
//
// Phases of a load, each timed on its own:
//   parse  - the JSON library reads the bytes into a JsonObject;
//   build  - FlashFileManager::loadFromJson turns the object into the model
//            (parameters, groups, configurations, 50,000 commands);
//   load   - parse + build: what a user waits for;
//   file   - FlashFileManager::loadFromFile end to end (reading the file, the
//            XML probe, parse, build, and releasing the parsed object).
// Releasing the parsed object and the model are timed separately and kept
// out of parse, build and load.
//
// Each phase runs several rounds; the median counts.
//
// Usage: bench_flashfile [rounds, default 11]

#include "bench/common/benchutil.h"
#include "core/commands/flashcommand.h"
#include "core/flashfile/flashfilemanager.h"
#include "json/jsonobject.h"

#include <rapidjson/document.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kConfigurations = 2000;
constexpr int kCommandsPerConfiguration = 25;

QByteArray generateFlashFile()
{
    QByteArray text;
    text.reserve(10 * 1024 * 1024);
    text +=
        "{\n  \"build_info\": {\"build\": \"bench-1\", \"variant\": \"userdebug\"},\n"
        "  \"flash\": {\n    \"version\": \"2.1\",\n    \"osplatform\": \"android\",\n"
        "    \"parameters\": {\n"
        "      \"image\": {\"type\": \"file\", \"name\": \"Image\", \"value\": \"img/system.img\","
        " \"description\": \"The system image\"},\n"
        "      \"scratch\": {\"type\": \"temporary_file\", \"name\": \"Scratch\", \"value\": "
        "\"scratch.bin\","
        " \"description\": \"A scratch file\"},\n"
        "      \"variant\": {\"type\": \"string\", \"name\": \"Variant\", \"options\": {"
        "\"a\": {\"value\": \"alpha\", \"description\": \"Alpha\"},"
        " \"b\": {\"value\": \"beta\", \"description\": \"Beta\"}}}\n"
        "    },\n"
        "    \"groups\": {\"modem\": {\"name\": \"Modem\", \"description\": \"Modem update\"}},\n"
        "    \"configurations\": {\n";
    for (int c = 0; c < kConfigurations; ++c) {
        text +=
            QStringLiteral(
                "      \"cfg%1\": {\"name\": \"Configuration %1\", \"description\": \"Build "
                "variant %1\", \"brief\": \"variant %1\", "
                "\"startState\": \"pos\", \"default\": %2, \"parameters\": {\"variant\": \"%3\"}, "
                "\"groupsState\": {\"modem\": %4}}%5\n")
                .arg(c, 4, 10, QLatin1Char('0'))
                .arg(c == 0 ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(c % 2 ? QStringLiteral("b") : QStringLiteral("a"))
                .arg(c % 3 ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(c + 1 < kConfigurations ? QStringLiteral(",") : QString())
                .toUtf8();
    }
    text += "    },\n    \"commands\": [\n";
    for (int c = 0; c < kConfigurations; ++c) {
        for (int k = 0; k < kCommandsPerConfiguration; ++k) {
            const bool last = c + 1 == kConfigurations && k + 1 == kCommandsPerConfiguration;
            text += QStringLiteral(
                        "  {\"tool\": \"fastboot\", \"args\": \"flash partition_%1_${variant} "
                        "${image}\", \"timeout\": 60000, \"retry\": 2, "
                        "\"description\": \"Partition %1\", "
                        "\"mandatory\": true, %3\"restrict\": [\"cfg%2\"]}%4\n")
                        .arg(k)
                        .arg(c, 4, 10, QLatin1Char('0'))
                        .arg(k == 0 ? QStringLiteral("\"group\": \"modem\", ") : QString())
                        .arg(last ? QString() : QStringLiteral(","))
                        .toUtf8();
        }
    }
    text += "    ]\n  }\n}\n";
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = intArgument(application.arguments(), 1, 11, 1);
    if (!FlashCommand::hasCommandFactory("fastboot")) {
        std::fprintf(stderr, "the fastboot command kind is not registered\n");
        return 1;
    }

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("img"))) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    {
        QFile image(dir.filePath(QStringLiteral("img/system.img")));
        if (!image.open(QIODevice::WriteOnly) || image.write("image") != 5)
            return 1;
    }
    const QByteArray bytes = generateFlashFile();
    const QString path = dir.filePath(QStringLiteral("bench.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
    }

    std::vector<double> rapid, parse, build, file, releaseObject, releaseModel;
    for (int round = 0; round < rounds; ++round) {
        {
            rapidjson::Document document;
            QElapsedTimer timer;
            timer.start();
            // Numbers as text, as libvelum reads them: RapidJSON's own number
            // conversion is used nowhere in the project.
            document.Parse<rapidjson::kParseNumbersAsStringsFlag>(bytes.constData(),
                                                                  std::size_t(bytes.size()));
            rapid.push_back(msSince(timer));
            if (document.HasParseError() || !document.IsObject()) {
                std::fprintf(stderr, "RapidJSON refused the generated file\n");
                return 1;
            }
        }

        auto *root = new JsonObject;
        QElapsedTimer timer;
        timer.start();
        const bool parsed = root->loadMemory(bytes);
        parse.push_back(msSince(timer));
        timer.restart();
        QSharedPointer<FlashFileManager> manager =
            FlashFileManager::loadFromJson(dir.path(), *root);
        build.push_back(msSince(timer));
        if (!parsed || !manager ||
            manager->getCommandList().size() !=
                std::size_t(kConfigurations * kCommandsPerConfiguration)) {
            std::fprintf(stderr, "the generated flash file did not load\n");
            return 1;
        }
        timer.restart();
        delete root;
        releaseObject.push_back(msSince(timer));
        timer.restart();
        manager.reset();
        releaseModel.push_back(msSince(timer));

        timer.restart();
        QSharedPointer<FlashFileManager> loaded = FlashFileManager::loadFromFile(path);
        file.push_back(msSince(timer));
        if (!loaded)
            return 1;
        loaded.reset();
    }

    const double baseline = median(rapid);
    const double load = median(parse) + median(build);
    std::printf("flash file: %d configurations x %d commands, %.2f MB, %d rounds (median)\n",
                kConfigurations, kCommandsPerConfiguration, bytes.size() / 1e6, rounds);
    std::printf("  RapidJSON parse (baseline)    %8.1f ms\n", baseline);
    std::printf("  parse into JsonObject         %8.1f ms  (%.2fx baseline)\n", median(parse),
                median(parse) / baseline);
    std::printf("  build the model               %8.1f ms  (%.2fx baseline)\n", median(build),
                median(build) / baseline);
    std::printf("  load = parse + build          %8.1f ms  (%.2fx baseline)\n", load,
                load / baseline);
    std::printf("  loadFromFile end to end       %8.1f ms  (%.2fx baseline)\n", median(file),
                median(file) / baseline);
    std::printf("  release the parsed object     %8.1f ms  (not in load)\n", median(releaseObject));
    std::printf("  release the model             %8.1f ms  (not in load)\n", median(releaseModel));
    std::printf("ratio load / RapidJSON parse: %.2f\n", load / baseline);
    std::printf("ratio release / RapidJSON parse: %.2f\n", median(releaseModel) / baseline);
    return 0;
}
