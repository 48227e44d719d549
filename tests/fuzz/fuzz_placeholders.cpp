// The one-pass rewrite of legacy "$name_file" placeholders against the
// expression it replaced, which is kept here only as the reference: both must
// give the same text for any input. The reference backtracks, so inputs stay
// short (scripts/fuzz.sh gives this target a small -max_len).
#include "tests/fuzz/fuzzsupport.h"

#include "core/flashfile/legacyplaceholders.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QRegularExpression reference(
        QStringLiteral("\\$((?!\\S*[\\{\\}]\\S*)\\S+_file|fru_value)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption |
            QRegularExpression::UseUnicodePropertiesOption);
    // Text as the XML reader hands it over: decoded, so never a lone surrogate.
    const QString text = Fuzz::utf8(data, size);
    QString expected = text;
    expected.replace(reference, QStringLiteral("${\\1}"));
    FUZZ_CHECK(legacyPlaceholdersToBraces(text) == expected);
    return 0;
}
