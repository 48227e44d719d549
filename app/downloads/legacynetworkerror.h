#pragma once

#include <QNetworkReply>
#include <QString>
#include <QUrl>

// The download statuses keep the network error numbers and texts of the Qt 4
// network stack, which stored statuses, the repository client's error mapping
// and its callers were written against. Qt 6 numbers some errors differently
// (HTTP 5xx became 401-403 and 499, which collide with the downloads' own
// statuses) and words its HTTP error text differently; these functions turn a
// Qt 6 reply outcome back into the old number and text. Pure functions, any
// thread.
class LegacyNetworkError final
{
public:
    LegacyNetworkError() = delete;

    // The old number for an HTTP answer of `httpStatus` (400 and above), as
    // the Qt 4 stack derived it: 401 -> 204, 403 and 405 -> 202, 404 -> 203,
    // 407 -> 105, 418 -> 302, above 500 -> 301, other 4xx and 500 -> 299.
    static int fromHttpStatus(int httpStatus);

    // The old number for a reply that ended with `error`; `httpStatus` is the
    // reply's HTTP status code, 0 when it has none. Always within 0-399.
    static int translate(QNetworkReply::NetworkError error, int httpStatus);

    // True when `error` is one Qt derives from the HTTP status code alone.
    static bool isHttpStatusError(QNetworkReply::NetworkError error);

    // The reply's error text: for an HTTP error "Error downloading <url> -
    // server replied: <reason>", otherwise the toolkit's own text.
    static QString text(QNetworkReply::NetworkError error, int httpStatus, const QUrl &url,
                        const QString &reasonPhrase, const QString &toolkitText);

    // Both at once, from a finished reply.
    static int translate(const QNetworkReply &reply);
    static QString text(const QNetworkReply &reply);

    // "SSL error: ..." for a QSslError::SslError code; codes outside 0-24 (the
    // ones the Qt 4 stack knew) read "SSL error: Unknown error".
    static QString sslErrorText(int code);
};
