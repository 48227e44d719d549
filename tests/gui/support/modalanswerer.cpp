/*
 * Answers modal dialogs and menus from a list queued in advance, so a test can run code that
 * blocks in exec(). An application-wide event filter notices each such box as it shows and posts a
 * call to answer(), which records what the box looked like, takes the next queued answer and
 * applies it. A single-shot timer limits the wait for the next box. The first error is kept, fails
 * the test and closes the open boxes; from then on, boxes that show are recorded and closed
 * without using an answer. Answers must be queued before the code that opens their boxes runs.
 */
#include "tests/gui/support/modalanswerer.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace {

// The label as a person reads it: "Save && &Quit" becomes "Save & Quit". The private-use character
// holds the place of a literal ampersand while the mnemonic marks are removed.
QString plain(QString text)
{
    // "&&" is a literal ampersand; a single "&" marks the mnemonic.
    text.replace(QLatin1String("&&"), QChar(0xE000));
    text.remove(QLatin1Char('&'));
    text.replace(QChar(0xE000), QLatin1Char('&'));
    return text;
}

// Only windows count: menus, and dialogs that are modal. Modeless dialogs and ordinary windows are
// left alone and use up no answer.
bool isWatched(QWidget *widget)
{
    if (!widget->isWindow())
        return false;
    if (qobject_cast<QMenu *>(widget))
        return true;
    auto *dialog = qobject_cast<QDialog *>(widget);
    return dialog && dialog->isModal();
}

// Takes a copy of everything a test may want to check, since the box can be gone once it has been
// answered. A menu fills the action lists and returns early; a dialog fills the text and button
// lists.
ModalAnswerer::Seen describe(QWidget *box)
{
    ModalAnswerer::Seen seen;
    seen.className = QString::fromLatin1(box->metaObject()->className());
    seen.objectName = box->objectName();
    seen.title = box->windowTitle();
    seen.modal = box->isModal() || qobject_cast<QMenu *>(box);
    if (auto *menu = qobject_cast<QMenu *>(box)) {
        const QList<QAction *> actions = menu->actions();
        for (QAction *action : actions) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            seen.actions << plain(action->text());
            if (action->isEnabled())
                seen.enabledActions << plain(action->text());
        }
        return seen;
    }
    if (auto *message = qobject_cast<QMessageBox *>(box)) {
        seen.text = message->text();
        seen.informativeText = message->informativeText();
        seen.icon = message->icon();
    } else {
        // A dialog other than a message box has no single text, so its non-empty labels are
        // joined, one below the other.
        QStringList labels;
        const QList<QLabel *> children = box->findChildren<QLabel *>();
        for (QLabel *label : children) {
            if (!label->text().isEmpty())
                labels << label->text();
        }
        seen.text = labels.join(QLatin1Char('\n'));
    }
    const QList<QPushButton *> buttons = box->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->isHidden())
            continue;
        seen.buttons << plain(button->text());
        if (button->isEnabled())
            seen.enabledButtons << plain(button->text());
    }
    return seen;
}

// The first button with the role wins. A message box is asked directly, through its own role enum,
// whose values match those of QDialogButtonBox; other dialogs are searched for button boxes. Null
// means there is no such button.
QAbstractButton *buttonByRole(QWidget *box, QDialogButtonBox::ButtonRole role)
{
    if (auto *message = qobject_cast<QMessageBox *>(box)) {
        const QList<QAbstractButton *> buttons = message->buttons();
        for (QAbstractButton *button : buttons) {
            if (int(message->buttonRole(button)) == int(role))
                return button;
        }
        return nullptr;
    }
    const QList<QDialogButtonBox *> boxes = box->findChildren<QDialogButtonBox *>();
    for (QDialogButtonBox *buttonBox : boxes) {
        const QList<QAbstractButton *> buttons = buttonBox->buttons();
        for (QAbstractButton *button : buttons) {
            if (buttonBox->buttonRole(button) == role)
                return button;
        }
    }
    return nullptr;
}

// The cast relies on both classes using the same values for their standard buttons, for example
// 0x400 for Ok.
QAbstractButton *standardButton(QWidget *box, QMessageBox::StandardButton which)
{
    if (auto *message = qobject_cast<QMessageBox *>(box))
        return message->button(which);
    const QList<QDialogButtonBox *> boxes = box->findChildren<QDialogButtonBox *>();
    for (QDialogButtonBox *buttonBox : boxes) {
        if (QAbstractButton *button = buttonBox->button(QDialogButtonBox::StandardButton(which)))
            return button;
    }
    return nullptr;
}

// Compares the whole label without mnemonics, case included. Disabled buttons are returned too, so
// that apply() can tell a disabled button from a missing one.
QAbstractButton *buttonByText(QWidget *box, const QString &text)
{
    const QList<QAbstractButton *> buttons = box->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (!button->isHidden() && plain(button->text()) == text)
            return button;
    }
    return nullptr;
}

// Rejecting a dialog makes its exec() return Rejected; closing a menu ends its exec() without a
// chosen action.
void closeBox(QWidget *box)
{
    if (auto *dialog = qobject_cast<QDialog *>(box))
        dialog->reject();
    else
        box->close();
}

} // namespace

ModalAnswerer::ModalAnswerer(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::onTimeout);
    // On the application object the filter sees the events of all widgets, so boxes created deep
    // inside the tested code need no registration.
    qApp->installEventFilter(this);
}

// Leftover answers are an error of their own, but are not reported on top of an earlier failure,
// which may well be the reason they were not used.
ModalAnswerer::~ModalAnswerer()
{
    qApp->removeEventFilter(this);
    if (m_error.isEmpty() && pending() > 0 && !QTest::currentTestFailed()) {
        fail(QStringLiteral("%1 answer(s) left unused: the boxes they were meant for never showed")
                 .arg(pending()));
    }
}

ModalAnswerer &ModalAnswerer::press(QDialogButtonBox::ButtonRole role)
{
    return add({Answer::Role, int(role), {}, {}});
}

ModalAnswerer &ModalAnswerer::press(QMessageBox::StandardButton button)
{
    return add({Answer::Standard, int(button), {}, {}});
}

ModalAnswerer &ModalAnswerer::pressText(const QString &text)
{
    return add({Answer::Text, 0, text, {}});
}

ModalAnswerer &ModalAnswerer::triggerMenu(const QString &text)
{
    return add({Answer::Menu, 0, text, {}});
}

ModalAnswerer &ModalAnswerer::dismiss()
{
    return add({Answer::Dismiss, 0, {}, {}});
}

ModalAnswerer &ModalAnswerer::call(Callback callback)
{
    return add({Answer::Custom, 0, {}, std::move(callback)});
}

ModalAnswerer &ModalAnswerer::add(Answer answer)
{
    m_answers.append(std::move(answer));
    // A running timer is not restarted, so queuing more answers does not extend the wait for the
    // current box. After an error it stays off.
    if (!m_timer.isActive() && m_error.isEmpty())
        m_timer.start(m_timeoutMs);
    return *this;
}

// Runs the event loop until the answers are used up or an error is recorded. With a timeout of
// 1000 ms and two answers pending, the outer limit is 3000 ms.
bool ModalAnswerer::wait()
{
    // The per-answer timer ends the wait on its own; the outer limit only
    // guards against a timer that cannot fire.
    (void)QTest::qWaitFor([this] { return pending() <= 0 || !m_error.isEmpty(); },
                          m_timeoutMs * (pending() + 1));
    return done();
}

bool ModalAnswerer::done() const
{
    return m_error.isEmpty() && pending() <= 0;
}

bool ModalAnswerer::eventFilter(QObject *watched, QEvent *event)
{
    // Spontaneous show events come from the window system, for instance when a window is restored,
    // and would use up a second answer for the same box. The widget check makes the cast below
    // valid.
    if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (isWatched(widget)) {
            // Answered from the event loop, so a box run by exec() is inside
            // its own loop by then, as a user's click would find it.
            QPointer<QWidget> box(widget);
            // With this object as the context, the queued call is dropped if the answerer is
            // destroyed first.
            QMetaObject::invokeMethod(
                this, [this, box] { answer(box); }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ModalAnswerer::answer(QPointer<QWidget> box)
{
    // The box may have been closed or deleted since the call was queued; no answer is spent on it
    // then.
    if (!box || !box->isVisible())
        return;
    // Recorded before any decision, so unexpected boxes are listed too and the messages below can
    // quote the entry.
    m_seen.append(describe(box));
    if (!m_error.isEmpty()) {
        closeBox(box);
        return;
    }
    if (pending() <= 0) {
        closeBox(box);
        fail(QStringLiteral("unexpected %1 \"%2\" (%3) showed with no answer left; closed it")
                 .arg(m_seen.last().className, m_seen.last().title, m_seen.last().text));
        return;
    }
    // Copied, and the index advanced, before the answer is applied: a click can open another box
    // in a nested event loop, which calls this method again and must find the next answer.
    const Answer current = m_answers.at(m_next++);
    // Restarted before applying for the same reason, as apply() may not return until the nested
    // box is closed.
    if (pending() > 0)
        m_timer.start(m_timeoutMs);
    else
        m_timer.stop();
    QString why;
    if (!apply(current, box, &why)) {
        // Closing the box lets a blocked exec() return, so the test can go on to its end.
        if (box)
            closeBox(box);
        // The index has already moved on, so the message counts answers from 1.
        fail(QStringLiteral("answer %1 on %2 \"%3\": %4")
                 .arg(m_next)
                 .arg(m_seen.last().className, m_seen.last().title, why));
    }
}

// Returns false with the reason in `why` when the answer does not fit the box. True means the
// input was delivered, not that the box has closed.
bool ModalAnswerer::apply(const Answer &answer, QWidget *box, QString *why)
{
    auto click = [why](QAbstractButton *button, const QString &what) {
        if (!button) {
            *why = QStringLiteral("no button %1").arg(what);
            return false;
        }
        // click() does nothing on a disabled button, so without this check the box would stay open
        // with its answer spent.
        if (!button->isEnabled()) {
            *why = QStringLiteral("button %1 is disabled").arg(what);
            return false;
        }
        button->click();
        return true;
    };
    switch (answer.kind) {
    case Answer::Role:
        return click(buttonByRole(box, QDialogButtonBox::ButtonRole(answer.value)),
                     QStringLiteral("with role %1").arg(answer.value));
    case Answer::Standard:
        return click(standardButton(box, QMessageBox::StandardButton(answer.value)),
                     QStringLiteral("0x%1").arg(answer.value, 0, 16));
    case Answer::Text:
        return click(buttonByText(box, answer.text), QLatin1Char('"') + answer.text + '"');
    case Answer::Menu: {
        auto *menu = qobject_cast<QMenu *>(box);
        if (!menu) {
            *why = QStringLiteral("not a menu");
            return false;
        }
        const QList<QAction *> actions = menu->actions();
        // The first entry with this text decides; if it is disabled, the search ends there.
        for (QAction *action : actions) {
            if (action->isSeparator() || plain(action->text()) != answer.text)
                continue;
            if (!action->isEnabled()) {
                *why = QStringLiteral("entry \"%1\" is disabled").arg(answer.text);
                return false;
            }
            // As the keyboard chooses it: the menu closes and exec() returns the action.
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            return true;
        }
        *why = QStringLiteral("no entry \"%1\"").arg(answer.text);
        return false;
    }
    case Answer::Dismiss:
        // Sent as a key press, so the box's own Escape handling runs, unlike with closeBox().
        QTest::keyClick(box, Qt::Key_Escape);
        return true;
    case Answer::Custom:
        answer.callback(box);
        return true;
    }
    return false;
}

void ModalAnswerer::fail(const QString &why)
{
    // Stopped so that a timeout cannot report a second failure.
    m_timer.stop();
    // Set before the boxes are closed, so that one opened by the closing meets the error branch in
    // answer() and takes no answer.
    if (m_error.isEmpty())
        m_error = why;
    closeEverything();
    const QByteArray message = "ModalAnswerer: " + why.toUtf8();
    QTest::qFail(message.constData(), __FILE__, __LINE__);
}

void ModalAnswerer::onTimeout()
{
    if (pending() <= 0)
        return;
    fail(QStringLiteral("answer %1 found no modal dialog or menu within %2 ms")
             .arg(m_next + 1)
             .arg(m_timeoutMs));
}

// Closes popups before modal dialogs, because an open menu lies on top of the dialog it belongs
// to.
void ModalAnswerer::closeEverything()
{
    // Innermost first: a box closed from inside another's loop lets that one
    // be reached next.
    for (int guard = 0; guard < 32; ++guard) {
        QWidget *open = QApplication::activePopupWidget();
        if (!open)
            open = QApplication::activeModalWidget();
        if (!open)
            break;
        closeBox(open);
    }
    // Catches watched windows that are still visible but were not reported as the active popup or
    // modal widget.
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->isVisible() && isWatched(window))
            closeBox(window);
    }
}
