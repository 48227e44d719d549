#pragma once

// A signal spy for signals that worker threads send.
//
// QSignalSpy records in the sending thread, without a lock: two flashes that
// end at the same moment can both append at once and one record is lost, and
// the test thread reading the list while a worker appends is a race of its
// own. This spy is a plain object of the test's thread: a signal from another
// thread comes in queued and is recorded here, one from the test's thread is
// recorded at once, as QSignalSpy would.

#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>

#include <type_traits>

class ThreadSpy final : public QObject
{
public:
    template<typename Sender, typename... Args>
    ThreadSpy(const Sender *sender, void (Sender::*signal)(Args...))
    {
        connect(sender, signal, this, [this](Args... args) {
            m_records.append(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...});
        });
    }

    qsizetype size() const { return m_records.size(); }
    qsizetype count() const { return m_records.size(); }
    bool isEmpty() const { return m_records.isEmpty(); }
    const QVariantList &first() const { return m_records.first(); }
    const QVariantList &last() const { return m_records.last(); }
    const QVariantList &at(qsizetype i) const { return m_records.at(i); }
    const QVariantList &operator[](qsizetype i) const { return m_records.at(i); }
    QList<QVariantList>::const_iterator begin() const { return m_records.cbegin(); }
    QList<QVariantList>::const_iterator end() const { return m_records.cend(); }
    QVariantList takeFirst() { return m_records.takeFirst(); }
    void clear() { m_records.clear(); }

    // True when one more signal came in within `timeoutMs`.
    bool wait(int timeoutMs = 5000)
    {
        const qsizetype before = m_records.size();
        return QTest::qWaitFor([&] { return m_records.size() > before; }, timeoutMs);
    }

private:
    QList<QVariantList> m_records;
};
