#pragma once

// What the files of the build browser page share: small helpers of its
// sign-in, search, flash-file selection and download parts. Private to
// gui/browser; GUI thread.

#include "core/runtime/loglevel.h"
#include "gui/browser/artifactorywidget.h"

#include <QComboBox>
#include <QString>
#include <QVariantMap>

namespace ArtifactoryPage {

// The opener the page hands folders and URLs to (set by setFolderOpener).
ArtifactoryWidget::FolderOpener &folderOpener();

void log(LOGLEVEL level, const QString &text);

QString appName();

// "https://user:pw@host:8443/x?q#f" -> "https://host:8443".
QString serverText(const QString &url);

QString collapseSlashes(QString path);

// Stable, by plain character codes, as the boxes list their rows.
void sortCombo(QComboBox *box, Qt::SortOrder order);

// One row per entry, the entry's value as the row's data, in ascending order.
void fillSorted(QComboBox *box, const QVariantMap &entries);

QVariantMap mapOf(const QVariant &value);

} // namespace ArtifactoryPage
