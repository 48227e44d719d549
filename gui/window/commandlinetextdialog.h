#pragma once

#include <QDialog>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QDialogButtonBox;
class QTextEdit;

// The desktop program's answer to "--version", "--help" and
// "--get-error-code": the text, read-only and unwrapped, above one OK button,
// sized to the text within the screen and centred on it. The program has no
// console on its home platform, so its texts are shown here. GUI thread only.
class CommandLineTextDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandLineTextDialog)

public:
    // What the size rules measure.
    struct Measures
    {
        QSize document;           // the text's width and height, rounded
        int verticalScrollBarWidth = 0;
        int horizontalScrollBarHeight = 0;
        int buttonBoxHeight = 0;
        QMargins layoutMargins;
        QSize frameExtra;         // how much wider and higher the frame is
    };

    CommandLineTextDialog(const QString &text, const QStringList &arguments);
    ~CommandLineTextDialog() override;

    // The application name, with " - Command Line Help" when the arguments
    // hold "--help" or "-h" (whatever text was chosen).
    static QString titleFor(const QStringList &arguments);

    // The dialog's geometry (without its frame): as large as the text needs,
    // at most the available area less the frame, its frame centred on the area.
    static QRect placement(const Measures &measures, const QRect &available);

    // Measures itself (showing and hiding once to learn its frame) and takes
    // the placement on `available`, by default the available area of the
    // screen that holds it.
    void fit(std::optional<QRect> available = std::nullopt);
    Measures measure();

    QTextEdit *textField() const { return m_text; }

private:
    QTextEdit *m_text;
    QDialogButtonBox *m_buttons;
};
