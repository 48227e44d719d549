#pragma once

// Flash files for the editor tests, written as JSON text the way users and
// build servers write them.

#include "tests/support/testfiles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace EditorFixtures {

struct Configuration
{
    Configuration(QString id_, QString name_, QString startState_ = QStringLiteral("pos"),
                  bool isDefault_ = false, QString parameters_ = {}, QString groups_ = {})
        : id(std::move(id_))
        , name(std::move(name_))
        , startState(std::move(startState_))
        , isDefault(isDefault_)
        , parameters(std::move(parameters_))
        , groups(std::move(groups_))
    {}

    QString id;
    QString name;
    QString startState;
    bool isDefault;
    // Members of the configuration's "parameters" object (the options it
    // chooses), as JSON text without braces.
    QString parameters;
    // Members of its "groupsState" object, as JSON text without braces.
    QString groups;
};

struct Command
{
    QString args;
    // Ids of the configurations that run it; empty: every configuration.
    QStringList restrictTo;
    QString group;
};

// A JSON 2.1 flash file. `parameters` and `groups` are the members of the
// file's "parameters" and "groups" objects, as JSON text without braces.
inline QByteArray flashFile(const QList<Configuration> &configurations,
                            const QList<Command> &commands, const QString &parameters = {},
                            const QString &groups = {})
{
    QStringList configs;
    for (const Configuration &c : configurations) {
        QString text = QStringLiteral("\"%1\": {\"name\": \"%2\", \"description\": \"about %2\", "
                                      "\"brief\": \"brief %2\", \"startState\": \"%3\"")
                           .arg(c.id, c.name, c.startState);
        if (c.isDefault)
            text += QStringLiteral(", \"default\": true");
        if (!c.parameters.isEmpty())
            text += QStringLiteral(", \"parameters\": {%1}").arg(c.parameters);
        if (!c.groups.isEmpty())
            text += QStringLiteral(", \"groupsState\": {%1}").arg(c.groups);
        configs << text + QLatin1Char('}');
    }
    QStringList list;
    for (const Command &command : commands) {
        QString text = QStringLiteral("{\"tool\": \"fastboot\", \"args\": \"%1\", \"timeout\": "
                                      "60000, \"retry\": 1, \"description\": \"%1\", "
                                      "\"mandatory\": true")
                           .arg(command.args);
        if (!command.restrictTo.isEmpty())
            text += QStringLiteral(", \"restrict\": [\"%1\"]")
                        .arg(command.restrictTo.join(QStringLiteral("\", \"")));
        if (!command.group.isEmpty())
            text += QStringLiteral(", \"group\": \"%1\"").arg(command.group);
        list << text + QLatin1Char('}');
    }
    return QStringLiteral("{\"flash\": {\"version\": \"2.1\", \"osplatform\": \"android\",\n"
                          " \"parameters\": {%1},\n \"groups\": {%2},\n"
                          " \"configurations\": {%3},\n \"commands\": [\n  %4]}}\n")
        .arg(parameters, groups, configs.join(QStringLiteral(",\n  ")),
             list.join(QStringLiteral(",\n  ")))
        .toUtf8();
}

// `count` erase commands run by every configuration.
inline QList<Command> erases(int count)
{
    QList<Command> commands;
    for (int i = 0; i < count; ++i)
        commands.append({QStringLiteral("erase part%1").arg(i), {}, {}});
    return commands;
}

// Two configurations, "fw" (the default, provisioning OS) and "os" (main
// OS), a boot image parameter resolved against the file's folder (so the
// file only loads, and a configuration only registers, while "boot.img" is
// there) and a "modem" group on by default in "fw".
inline QByteArray twoConfigurations()
{
    return flashFile(
        {{QStringLiteral("fw"),
          QStringLiteral("Firmware"),
          QStringLiteral("pos"),
          true,
          {},
          QStringLiteral("\"modem\": true")},
         {QStringLiteral("os"),
          QStringLiteral("OS only"),
          QStringLiteral("mos"),
          false,
          {},
          QStringLiteral("\"modem\": false")}},
        {{QStringLiteral("flash boot ${image}"), {}, {}},
         {QStringLiteral("flash modem modem.img"), {}, QStringLiteral("modem")}},
        QStringLiteral("\"image\": {\"type\": \"file\", \"name\": \"Image\", \"value\": "
                       "\"boot.img\", \"description\": \"Boot image\"}"),
        QStringLiteral("\"modem\": {\"name\": \"Modem\", \"description\": \"Modem update\"}"));
}

// The flash file and the image beside it.
inline bool writeFlashFile(const QString &path, const QByteArray &content)
{
    const QString image = QFileInfo(path).absoluteDir().filePath(QStringLiteral("boot.img"));
    return writeFile(path, content) && (QFileInfo::exists(image) || writeFile(image, "boot"));
}

// A legacy XML flash file: one configuration running one fastboot command.
inline QByteArray legacyXml()
{
    return "<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\"><id>fastboot</id>"
           "<command><string>fastboot erase cache</string><description>Erase</description>"
           "</command></flashfile>\n";
}

} // namespace EditorFixtures
