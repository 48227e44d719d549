// Argument lines of flash file commands: any text splits without harm into
// arguments that are never empty, and splitting what joinArguments wrote gives
// exactly the list it was given. The list is the input's text cut at NUL
// characters (empty pieces dropped: no line can hold an empty argument).
#include "tests/fuzz/fuzzsupport.h"

#include "core/commands/flashcommand.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialise(argc, argv);
    MessageHandler::instance()->setShell(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fuzz::DeliverPostedEvents afterInput;
    const QString text = Fuzz::utf8(data, size);
    for (const QString &argument : Utils::splitArguments(text))
        FUZZ_CHECK(!argument.isEmpty());

    const QStringList arguments = text.split(QChar(0), Qt::SkipEmptyParts);
    const QString joined = FlashCommand::joinArguments(arguments);
    FUZZ_CHECK(Utils::splitArguments(joined) == arguments);
    return 0;
}
