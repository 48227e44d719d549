/*
 * Passes each URL to the handler kept in one function-local static, or to the desktop while that
 * is empty.
 */
#include "gui/browser/urlopener.h"

#include <QDesktopServices>

namespace {

UrlOpener::Handler &handler()
{
    static UrlOpener::Handler current;
    return current;
}

} // namespace

bool UrlOpener::open(const QUrl &url)
{
    if (handler())
        return handler()(url);
    return QDesktopServices::openUrl(url);
}

void UrlOpener::setHandler(Handler newHandler)
{
    handler() = std::move(newHandler);
}
