#pragma once

// Answers the modal boxes, dialogs and menus that a call under test opens.
//
// Arm it before the call, with one answer per box the call should open, in
// order; each box is recorded (seen()) and answered once it shows, also when
// it runs its own event loop (exec()) inside the call:
//
//     ModalAnswerer answerer;
//     answerer.press(QDialogButtonBox::YesRole).pressText(QStringLiteral("Ok"));
//     window.do_something();          // opens a question, then a message
//     QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
//     QCOMPARE(answerer.seen().at(0).text, QStringLiteral("Are you sure?"));
//
// Watched: every QDialog (QMessageBox, QFileDialog, the project's dialogs)
// that shows modally (exec(), open(), a modality set) and every QMenu. A box
// that shows when no answer is left, an answer that cannot be given (no such
// button, a disabled button or menu entry) and an answer whose box does not
// show within the time-out each fail the running test and close what is open,
// so a test never hangs on a box. Answers still unused when the answerer goes
// away fail the test too.
//
// GUI thread only; one answerer at a time.

#include <QDialogButtonBox>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QMenu;

class ModalAnswerer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModalAnswerer)

public:
    // What one box showed at the moment it was answered.
    struct Seen
    {
        QString className; // "QMessageBox", "QMenu", "DialogBackup", ...
        QString objectName;
        QString title;           // the window title
        QString text;            // a message box's text; another dialog's label texts, one a line
        QString informativeText; // message boxes only
        QMessageBox::Icon icon = QMessageBox::NoIcon; // message boxes only
        QStringList buttons; // push-button texts without mnemonics, in child order
        QStringList enabledButtons;
        QStringList actions; // menu entries without mnemonics, separators left out
        QStringList enabledActions;
        bool modal = false;
    };
    using Callback = std::function<void(QWidget *box)>;

    // `timeoutMs`: how long each answer waits for its box.
    explicit ModalAnswerer(int timeoutMs = 5000);
    ~ModalAnswerer() override;

    // Each call queues one answer for the next box.
    // A button by its role (message boxes and dialogs with a QDialogButtonBox).
    ModalAnswerer &press(QDialogButtonBox::ButtonRole role);
    // A standard button (QMessageBox::Ok, QMessageBox::Cancel, ...).
    ModalAnswerer &press(QMessageBox::StandardButton button);
    // The push button whose text, mnemonics removed, equals `text`.
    ModalAnswerer &pressText(const QString &text);
    // The menu entry whose text, mnemonics removed, equals `text`, chosen as
    // a user would (exec() returns it).
    ModalAnswerer &triggerMenu(const QString &text);
    // Presses Escape on the box (a message box chooses its escape button, a
    // dialog rejects, a menu closes with nothing chosen).
    ModalAnswerer &dismiss();
    // Hands the box to `callback` (fill fields, then accept or reject it). The
    // callback may open further boxes; later answers serve them.
    ModalAnswerer &call(Callback callback);

    // Processes events until every queued answer has been given (true) or an
    // answer failed or timed out (false, see error()).
    bool wait();
    // Every queued answer given and nothing failed.
    bool done() const;
    // The first failure; empty when none.
    QString error() const { return m_error; }
    // Every box answered or refused so far, in order.
    const QList<Seen> &seen() const { return m_seen; }
    // The last entry of seen(); an empty record when none showed.
    Seen last() const { return m_seen.isEmpty() ? Seen() : m_seen.last(); }
    int pending() const { return int(m_answers.size()) - m_next; }

    // Closes every modal dialog and popup that is open (used on failure).
    static void closeEverything();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Answer
    {
        enum Kind { Role, Standard, Text, Menu, Dismiss, Custom } kind;
        int value = 0;
        QString text;
        Callback callback;
    };

    ModalAnswerer &add(Answer answer);
    void answer(QPointer<QWidget> box);
    bool apply(const Answer &answer, QWidget *box, QString *why);
    void fail(const QString &why);
    void onTimeout();

    QList<Answer> m_answers;
    int m_next = 0;
    QList<Seen> m_seen;
    QString m_error;
    QTimer m_timer;
    int m_timeoutMs;
};
