#pragma once

#include <QUrl>

#include <functional>

// Every place that hands a URL or a folder to the desktop (web browser, file
// manager) goes through here, so tests see what would open instead of
// starting a program. GUI thread only.
namespace UrlOpener {

using Handler = std::function<bool(const QUrl &url)>;

// QDesktopServices::openUrl, or the handler when one is set.
bool open(const QUrl &url);
// An empty handler restores the desktop's.
void setHandler(Handler handler);

} // namespace UrlOpener
