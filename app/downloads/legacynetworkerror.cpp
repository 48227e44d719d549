/*
 * Maps the toolkit's network errors and HTTP statuses onto an older, smaller set of error codes,
 * and builds the matching message texts. The overloads taking a reply pull out its error, status,
 * URL and phrases and pass them to the overloads taking plain values, which hold the rules. An
 * HTTP status of 400 or more decides the result only when the error itself is of the HTTP kind;
 * otherwise the error value is mapped. No state is kept between calls.
 */
#include "app/downloads/legacynetworkerror.h"

#include <QNetworkRequest>
#include <QVariant>

#include <array>

// Statuses with a code of their own are picked first, the rest by range: 410 gives
// UnknownContentError, 503 gives ProtocolUnknownError. Anything below 400 falls through to
// ProtocolFailure, which translate() never triggers because it passes only 400 and above.
int LegacyNetworkError::fromHttpStatus(int httpStatus)
{
    switch (httpStatus) {
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    default:
        break;
    }
    // 500 itself stays a content error: the old stack only called codes above
    // 500 server errors.
    if (httpStatus > 500)
        return QNetworkReply::ProtocolUnknownError;
    if (httpStatus >= 400)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::ProtocolFailure;
}

// Lists the errors that stand for a server's or proxy's HTTP answer. A timeout or a dropped
// connection is not among them, so such a failure keeps its own code even if a status had already
// arrived.
bool LegacyNetworkError::isHttpStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

int LegacyNetworkError::translate(QNetworkReply::NetworkError error, int httpStatus)
{
    if (error == QNetworkReply::NoError)
        return 0;
    if (httpStatus >= 400 && isHttpStatusError(error))
        return fromHttpStatus(httpStatus);
    // Reached without a usable HTTP status or with an error of another kind. The newer values are
    // folded into older ones in step with fromHttpStatus(): InternalServerError becomes
    // UnknownContentError, just as status 500 does, and ServiceUnavailableError becomes
    // ProtocolUnknownError, just as 503 does.
    switch (error) {
    case QNetworkReply::NetworkSessionFailedError:
        return QNetworkReply::TemporaryNetworkFailureError;
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QNetworkReply::UnknownNetworkError;
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::InternalServerError:
        return QNetworkReply::UnknownContentError;
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return QNetworkReply::ProtocolUnknownError;
    default:
        break;
    }
    const int code = int(error);
    // Whatever a later toolkit adds is kept inside the old range.
    if (code < 0 || code > 399)
        return QNetworkReply::ProtocolFailure;
    return code;
}

QString LegacyNetworkError::text(QNetworkReply::NetworkError error, int httpStatus,
                                 const QUrl &url, const QString &reasonPhrase,
                                 const QString &toolkitText)
{
    // The same test as in translate(), so the code and the text always follow the same source.
    if (httpStatus >= 400 && isHttpStatusError(error)) {
        // Both values go into one arg() call, which substitutes them in a single pass. With
        // chained calls, a URL containing %2F would have its %2 taken for the second placeholder.
        return QStringLiteral("Error downloading %1 - server replied: %2")
            .arg(url.toString(), reasonPhrase);
    }
    return toolkitText;
}

namespace {

int httpStatusOf(const QNetworkReply &reply)
{
    // Without a response the attribute is an invalid QVariant and toInt() yields 0, which is below
    // 400 and so leaves the decision to the error value.
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

int LegacyNetworkError::translate(const QNetworkReply &reply)
{
    return translate(reply.error(), httpStatusOf(reply));
}

QString LegacyNetworkError::text(const QNetworkReply &reply)
{
    return text(reply.error(), httpStatusOf(reply), reply.url(),
                reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                reply.errorString());
}

QString LegacyNetworkError::sslErrorText(int code)
{
    // The code is the index, so the order is part of the contract: 6 gives "Certificate expired",
    // and an entry inserted in the middle would shift all later ones. The array size must match
    // the number of texts, as missing ones would be null pointers that pass the range check below.
    static const std::array<const char *, 25> texts = {
        "SSL error: No error",
        "SSL error: Unable to get issuer certificate",
        "SSL error: Unable to decrypt certificate signature",
        "SSL error: Unable to decode issuer publickey",
        "SSL error: Certificate signature failed",
        "SSL error: Certificate not yet valid",
        "SSL error: Certificate expired",
        "SSL error: Invalid not before field",
        "SSL error: Invalid not after field",
        "SSL error: Self signed certificate",
        "SSL error: Self signed certificate in chain",
        "SSL error: Unable to get local issuer certificate",
        "SSL error: Unable to verify first certificate",
        "SSL error: Certificate revoked",
        "SSL error: Invalid CA certificate",
        "SSL error: Path length exceeded",
        "SSL error: Invalid purpose",
        "SSL error: Certificate untrusted",
        "SSL error: Certificate rejected",
        "SSL error: Subject issuer mismatch",
        "SSL error: Authority issuer serial number mismatch",
        "SSL error: No peer certificate",
        "SSL error: Host name mismatch",
        "SSL error: No SSL support",
        "SSL error: Certificate blacklisted",
    };
    if (code < 0 || code >= int(texts.size()))
        return QStringLiteral("SSL error: Unknown error");
    return QString::fromLatin1(texts[size_t(code)]);
}
