/*
 * Lets a test set up and change simulated phones that live in a state directory, and read back
 * which tool calls were logged there. While an object exists, BRIMWELL_FAKE_STATE names its
 * directory, and the destructor puts the old environment back. Changes to phones and to global
 * values load the stored data under a lock, edit it and save it, whereas queries read without
 * taking that lock. An empty serial means the global values wherever faults are concerned.
 */
#include "tests/fakes/fakephones.h"

#include "tests/fakes/fakestate.h"

#include <QDir>
#include <QTemporaryDir>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::string s(const QString& text)
{
    return text.toStdString();
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Reloads one phone under the world's lock, lets change() edit it and saves it.
bool editPhone(const QString& dir, const QString& serial, const std::function<bool(fakes::Phone&)>& change)
{
    // Fails without saving when the state is not valid, the serial is empty, the phone is not
    // there or change() returns false.
    const fakes::State state(s(dir));
    if (!state.valid() || serial.isEmpty())
        return false;
    // Taken before the phone is loaded and held until it is saved. With the load outside, an edit
    // made by another holder of the lock in between would be overwritten.
    fakes::StateLock lock(state.dir(), true);
    fakes::Phone phone;
    if (!state.phone(s(serial), fakes::nowMs(), phone))
        return false;
    if (!change(phone))
        return false;
    return state.savePhone(phone);
}

// The same load, edit and save for the global values. Here change() cannot refuse, so the values
// are saved whatever it did.
bool editGlobal(const QString& dir, const std::function<void(fakes::KeyValues&)>& change)
{
    const fakes::State state(s(dir));
    if (!state.valid())
        return false;
    fakes::StateLock lock(state.dir(), true);
    fakes::KeyValues values = state.global();
    change(values);
    return state.saveGlobal(values);
}

// Sets the two fields that the factories below have in common; the others keep the defaults of
// Fault unless a factory fills them in.
FakePhones::Fault make(const QString& action, const QString& match)
{
    FakePhones::Fault f;
    f.action = action;
    f.match = match;
    return f;
}

} // namespace

FakePhones::Fault FakePhones::Fault::fail(const QString& match, int code, const QString& text)
{
    Fault f = make(QStringLiteral("fail"), match);
    f.code = code;
    f.text = text;
    return f;
}

FakePhones::Fault FakePhones::Fault::hang(const QString& match)
{
    return make(QStringLiteral("hang"), match);
}

FakePhones::Fault FakePhones::Fault::crash(const QString& match)
{
    return make(QStringLiteral("crash"), match);
}

FakePhones::Fault FakePhones::Fault::sleep(const QString& match, int ms)
{
    Fault f = make(QStringLiteral("sleep"), match);
    f.ms = ms;
    return f;
}

FakePhones::Fault FakePhones::Fault::chatty(const QString& match, int lines, const QString& stream)
{
    Fault f = make(QStringLiteral("chatty"), match);
    f.lines = lines;
    f.stream = stream;
    return f;
}

FakePhones::Fault FakePhones::Fault::crlf(const QString& match)
{
    return make(QStringLiteral("crlf"), match);
}

FakePhones::Fault FakePhones::Fault::answer(const QString& match, const QString& out, const QString& err, int code)
{
    Fault f = make(QStringLiteral("answer"), match);
    f.out = out;
    f.err = err;
    f.code = code;
    return f;
}

FakePhones::Fault FakePhones::Fault::vanish(const QString& match, int ms, int backMs)
{
    Fault f = make(QStringLiteral("vanish"), match);
    f.ms = ms;
    f.backMs = backMs;
    return f;
}

FakePhones::Fault FakePhones::Fault::stuck(const QString& match)
{
    return make(QStringLiteral("stuck"), match);
}

FakePhones::FakePhones()
    : m_temp(std::make_unique<QTemporaryDir>())
{
    // If the temporary directory could not be made, init() gets an empty path, leaves the
    // environment alone and isValid() returns false.
    init(m_temp->isValid() ? m_temp->path() : QString());
}

// Works on a directory chosen by the caller. m_temp stays null here, so the directory and its
// phones outlast the object.
FakePhones::FakePhones(const QString& stateDir)
{
    QDir().mkpath(stateDir);
    // Made absolute because the path goes into the environment, where a process with another
    // working directory has to find the same place.
    init(QDir(stateDir).absolutePath());
}

void FakePhones::init(const QString& dir)
{
    m_dir = dir;
    // Whether the variable was set is kept apart from its value, so that the destructor can tell
    // an unset variable from an empty one. Both are read before the new value is written. Objects
    // that overlap must be destroyed in reverse order, or an outdated value is put back.
    m_hadState = qEnvironmentVariableIsSet("BRIMWELL_FAKE_STATE");
    m_oldState = qgetenv("BRIMWELL_FAKE_STATE");
    if (!m_dir.isEmpty()) {
        QDir().mkpath(m_dir + QStringLiteral("/phones"));
        qputenv("BRIMWELL_FAKE_STATE", QFile::encodeName(m_dir));
    }
}

// The body runs before the members are destroyed, so the environment no longer points to the
// temporary directory when that is removed.
FakePhones::~FakePhones()
{
    if (m_hadState)
        qputenv("BRIMWELL_FAKE_STATE", m_oldState);
    else
        qunsetenv("BRIMWELL_FAKE_STATE");
    if (m_pathChanged)
        qputenv("PATH", m_oldPath);
}

bool FakePhones::isValid() const
{
    return !m_dir.isEmpty() && QDir(m_dir).exists();
}

QString FakePhones::stateDir() const
{
    return m_dir;
}

QString FakePhones::fakesDir()
{
    return qEnvironmentVariable("BRIMWELL_FAKES_DIR");
}

QString FakePhones::toolPath(const QString& name)
{
    return fakesDir() + QLatin1Char('/') + name;
}

// Puts the directory of the fakes in front of PATH, so that a tool called by its bare name is
// found there first. The old PATH is saved on the first call only, and later calls build on that
// saved value, so the directory is not added twice.
void FakePhones::usePath()
{
    if (!m_pathChanged) {
        m_oldPath = qgetenv("PATH");
        m_pathChanged = true;
    }
    QByteArray path = QFile::encodeName(fakesDir());
    // The colon is left out when the old PATH was empty, since an empty entry in PATH stands for
    // the current directory.
    if (!m_oldPath.isEmpty())
        path += ':' + m_oldPath;
    qputenv("PATH", path);
}

// Writes a whole new record built from the given description. It does not load an earlier one with
// the same serial, so values or faults set on that one are not carried over.
bool FakePhones::addPhone(const Phone& phone)
{
    if (phone.serial.isEmpty() || !fakes::isKnownMode(s(phone.mode)))
        return false;
    const fakes::State state(s(m_dir));
    if (!state.valid())
        return false;
    fakes::Phone p;
    // A phone that is loaded from the state brings its path along; this one is new, so the path is
    // derived from the serial here.
    p.path = state.phonePath(s(phone.serial));
    p.set("serial", s(phone.serial));
    p.set("mode", s(phone.mode));
    p.set("soc_serial", s(phone.socSerial));
    p.set("usb_location", s(phone.usbLocation));
    p.set("transport", phone.tcpAddress.isEmpty() ? std::string("usb") : "tcp:" + s(phone.tcpAddress));
    p.set("battery", std::to_string(phone.battery));
    // A negative delay means "not given" and leaves the key out altogether.
    if (phone.rebootDelayMs >= 0)
        p.set("reboot_delay_ms", std::to_string(phone.rebootDelayMs));
    p.set("dnx_next", s(phone.dnxNext));
    for (auto it = phone.properties.cbegin(); it != phone.properties.cend(); ++it)
        p.set("prop." + s(it.key()), s(it.value()));
    // Stored under "var.", which is where the fastboot fake looks first when it answers getvar.
    for (auto it = phone.variables.cbegin(); it != phone.variables.cend(); ++it)
        p.set("var." + s(it.key()), s(it.value()));
    // Only the saving needs the lock, because the record was built in memory without reading the
    // state.
    fakes::StateLock lock(state.dir(), true);
    return state.savePhone(p);
}

bool FakePhones::addPhone(const QString& serial, const QString& mode)
{
    Phone phone;
    phone.serial = serial;
    phone.mode = mode;
    return addPhone(phone);
}

bool FakePhones::removePhone(const QString& serial)
{
    const fakes::State state(s(m_dir));
    fakes::StateLock lock(state.dir(), true);
    return state.removePhone(s(serial));
}

QStringList FakePhones::phones() const
{
    QStringList list;
    for (const fakes::Phone& p : fakes::State(s(m_dir)).phones(fakes::nowMs()))
        list << q(p.serial());
    return list;
}

QString FakePhones::mode(const QString& serial) const
{
    fakes::Phone p;
    if (!fakes::State(s(m_dir)).phone(s(serial), fakes::nowMs(), p))
        return QString();
    return q(p.mode());
}

bool FakePhones::setMode(const QString& serial, const QString& mode)
{
    return setModeLater(serial, mode, 0);
}

// The mode is checked before the phone is touched. The change is entered together with the current
// time, and queries pass their own time to the state when they read.
bool FakePhones::setModeLater(const QString& serial, const QString& mode, int delayMs)
{
    if (!fakes::isKnownMode(s(mode)))
        return false;
    return editPhone(m_dir, serial, [&](fakes::Phone& p) {
        fakes::scheduleMode(p, s(mode), delayMs, fakes::nowMs());
        return true;
    });
}

bool FakePhones::setProperty(const QString& serial, const QString& key, const QString& value)
{
    // The key is checked here because setValue() would see "prop." and no longer notice that it
    // was empty.
    return !key.isEmpty() && setValue(serial, QStringLiteral("prop.") + key, value);
}

bool FakePhones::setBattery(const QString& serial, int level)
{
    return setValue(serial, QStringLiteral("battery"), QString::number(level));
}

bool FakePhones::setRebootDelay(const QString& serial, int ms)
{
    return setValue(serial, QStringLiteral("reboot_delay_ms"), QString::number(ms));
}

bool FakePhones::setValue(const QString& serial, const QString& key, const QString& value)
{
    // The serial names the file; changing it would orphan the phone.
    if (key.isEmpty() || key.contains(QLatin1Char('=')) || key.contains(QLatin1Char('\n')) || key == QLatin1String("serial"))
        return false;
    return editPhone(m_dir, serial, [&](fakes::Phone& p) {
        p.set(s(key), s(value));
        return true;
    });
}

// Returns a null string when the phone does not exist.
QString FakePhones::value(const QString& serial, const QString& key) const
{
    fakes::Phone p;
    if (!fakes::State(s(m_dir)).phone(s(serial), fakes::nowMs(), p))
        return QString();
    return q(p.get(s(key)));
}

// Stores a fault with one phone, or globally when the serial is empty, and returns its index for
// callsLeft(). An action that is not in the list is refused with -1, so a mistyped one is not
// stored.
int FakePhones::addFault(const QString& serial, const Fault& fault)
{
    static const QStringList actions = {"ok", "fail", "hang", "crash", "abort", "sleep",
                                        "chatty", "crlf", "answer", "vanish", "stuck"};
    if (!actions.contains(fault.action))
        return -1;
    fakes::Fault f;
    f.match = s(fault.match);
    f.tool = s(fault.tool);
    f.action = s(fault.action);
    f.code = fault.code;
    f.text = s(fault.text);
    f.ms = fault.ms;
    f.backMs = fault.backMs;
    f.lines = fault.lines;
    f.stream = s(fault.stream);
    f.out = s(fault.out);
    f.err = s(fault.err);
    f.count = fault.count;
    int index = -1;
    // Runs inside editPhone() or editGlobal(), so the next free index is picked and used under the
    // same lock, and two callers cannot get the same one.
    auto put = [&](fakes::KeyValues& values) {
        f.index = fakes::nextFaultIndex(values);
        fakes::putFault(values, f);
        index = f.index;
    };
    const bool ok = serial.isEmpty() ? editGlobal(m_dir, put) : editPhone(m_dir, serial, [&](fakes::Phone& p) {
        put(p.kv);
        return true;
    });
    // put() may have set index although the saving failed afterwards, so the result of the edit
    // decides.
    return ok ? index : -1;
}

// An empty serial clears the global faults only; those stored with single phones stay.
bool FakePhones::clearFaults(const QString& serial)
{
    if (serial.isEmpty())
        return editGlobal(m_dir, [](fakes::KeyValues& values) { fakes::removeFaults(values); });
    return editPhone(m_dir, serial, [](fakes::Phone& p) {
        fakes::removeFaults(p.kv);
        return true;
    });
}

// Needs the same serial that was given to addFault(), since each phone and the global values are
// searched on their own. The result is -1 when the phone or the fault is not there.
int FakePhones::callsLeft(const QString& serial, int faultIndex) const
{
    const fakes::State state(s(m_dir));
    fakes::KeyValues values;
    if (serial.isEmpty()) {
        values = state.global();
    } else {
        fakes::Phone p;
        if (!state.phone(s(serial), fakes::nowMs(), p))
            return -1;
        values = p.kv;
    }
    for (const fakes::Fault& f : fakes::faultsOf(values)) {
        if (f.index == faultIndex)
            return static_cast<int>(f.count);
    }
    return -1;
}

// Sets a global value that the tools read. With "fastboot_devices_stream" set to "stderr", for
// example, the fastboot fake prints its device list on standard error.
bool FakePhones::setOption(const QString& key, const QString& value)
{
    if (key.isEmpty() || key.contains(QLatin1Char('=')) || key.contains(QLatin1Char('\n')))
        return false;
    return editGlobal(m_dir, [&](fakes::KeyValues& values) { values[s(key)] = s(value); });
}

QString FakePhones::option(const QString& key) const
{
    const fakes::KeyValues values = fakes::State(s(m_dir)).global();
    const auto it = values.find(s(key));
    return it == values.end() ? QString() : q(it->second);
}

// Stores how a host behaves as "host.<name>" and its round trip time next to it with three
// decimals, so 1.5 becomes "1.500".
bool FakePhones::setHost(const QString& host, const QString& kind, double rttMs)
{
    if (host.isEmpty() || !QStringList({"answer", "silent", "unreachable"}).contains(kind))
        return false;
    return editGlobal(m_dir, [&](fakes::KeyValues& values) {
        values["host." + s(host)] = s(kind);
        // A negative time removes an earlier entry, so that setting the host again does not keep
        // the old time.
        if (rttMs >= 0)
            values["host." + s(host) + ".rtt"] = s(QString::number(rttMs, 'f', 3));
        else
            values.erase("host." + s(host) + ".rtt");
    });
}

// An empty tool name returns the calls of all tools; otherwise the name must match exactly.
QList<FakePhones::Call> FakePhones::calls(const QString& tool) const
{
    QList<Call> list;
    for (const fakes::Call& c : fakes::readCalls(s(m_dir))) {
        if (!tool.isEmpty() && q(c.tool) != tool)
            continue;
        Call call;
        call.tool = q(c.tool);
        for (const std::string& a : c.args)
            call.args << q(a);
        call.timeMs = c.timeMs;
        call.pid = c.pid;
        list << call;
    }
    return list;
}

void FakePhones::clearCalls()
{
    // Truncated under the log's own lock, so a call being logged right now is either
    // gone with the rest or comes whole after.
    const QByteArray path = QFile::encodeName(m_dir + QStringLiteral("/calls.log"));
    // Opened without O_CREAT: when there is no log yet, there is nothing to clear and none is
    // made.
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::flock(fd, LOCK_EX);
    // Cut only after the lock is held. O_TRUNC in open() would empty the file before that. Closing
    // the descriptor afterwards gives the lock back.
    if (::ftruncate(fd, 0) != 0)
        qWarning("FakePhones: cannot clear %s", path.constData());
    ::close(fd);
}
