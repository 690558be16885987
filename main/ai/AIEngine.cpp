/*
 * Runs a Python helper as a child process and turns its lines of JSON into the results of
 * coroutines for chats, pictures and a speed test. A request gets a number, is entered in
 * m_waiting and is written to the helper's input; lines that come back are matched by that number
 * and passed to the entry's handler until it reports the request finished. The chat clock,
 * stopChat and the helper's end also take entries out of m_waiting and fail the coroutines behind
 * them. The helper is started by the first request that needs it, which requires the ready state.
 * The rest judges whether the computer is fit, finds the folders and estimates how long a picture
 * takes.
 */
#include "ai/AIEngine.h"

#include "Completion.h"
#include "ModelRepos.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/ResourceFolders.h"
#include "kestrava/net/UrlSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <sched.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cmath>

namespace kestrava::ai {

namespace {

// The longest line the helper may write. Replies and status lines are a few kilobytes; a helper
// that goes past this is broken and is ended, so that a waiting request cannot hang on it.
constexpr qsizetype kMaxLineBytes = 1 << 20;

const QString kNotInstalled = QStringLiteral("The AI models are not installed yet.");
const char* const kChatTooLong = "The assistant took too long to answer. Try again.";

// Read from the steady clock, so that setting the system's time neither ends a chat early nor
// prolongs it.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString modelFolder(const Repo& repo) { return AIEngine::root() + QStringLiteral("/models/") + repo.folder; }

// A JSON number that is a whole number, as the protocol's integers are.
std::optional<qint64> integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // Doubles hold every whole number up to 2^53, about 9.007e15; the bound stays below that,
    // which also keeps the cast in range. 3.0 gives 3, while 3.5 and 1e16 give nothing.
    if (number != std::floor(number) || std::abs(number) > 9.0e15) return std::nullopt;
    return qint64(number);
}

// Nothing for a missing or non-string value, so that each caller can choose its own fallback; a
// status record without text clears the status.
std::optional<QString> text(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

const QString kSpeedFile = QStringLiteral("/speed.json");

// A measured picture time: a positive number of seconds, under a day.
std::optional<double> pictureSecondsIn(const QJsonValue& value) {
    if (!value.isDouble() || !(value.toDouble() > 0) || value.toDouble() > 86400) return std::nullopt;
    return value.toDouble();
}

// What the installed models measured on this computer, when they did.
std::optional<double> readPictureSeconds() {
    QFile file(AIEngine::root() + kSpeedFile);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A broken or empty file parses to an empty object, whose missing value pictureSecondsIn
    // rejects, so it counts as not measured.
    return pictureSecondsIn(QJsonDocument::fromJson(file.read(4096)).object().value(QStringLiteral("pictureSeconds")));
}

} // namespace

// --- State

AIEngine::State AIEngine::State::unavailable(QString reason) {
    // Each of these makers fills in just the fields that go with its kind; a new State is built
    // every time, so no text of an earlier state is carried over.
    State s;
    s.kind = Case::unavailable;
    s.reason = std::move(reason);
    return s;
}

AIEngine::State AIEngine::State::installing(QString step, double fraction, QString detail) {
    State s;
    s.kind = Case::installing;
    s.step = std::move(step);
    s.fraction = fraction;
    s.detail = std::move(detail);
    return s;
}

AIEngine::State AIEngine::State::failed(QString message) {
    State s;
    s.kind = Case::failed;
    s.message = std::move(message);
    return s;
}

AIEngine::State AIEngine::State::ready() {
    State s;
    s.kind = Case::ready;
    return s;
}

// --- The machine and the folders

Machine Machine::current() {
    Machine machine;
    machine.architecture = QSysInfo::currentCpuArchitecture();
    struct sysinfo info {};
    // The kernel counts totalram in units of mem_unit bytes, so the product is the size in bytes.
    // If the call fails, memoryBytes keeps its initial value.
    if (::sysinfo(&info) == 0) machine.memoryBytes = quint64(info.totalram) * info.mem_unit;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // Counts the cores this process may run on, which can be fewer than the computer has, for
    // example under taskset. If the mask cannot be read, Qt's count is used.
    machine.cores = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : QThread::idealThreadCount();
#if defined(__x86_64__)
    machine.wideVectors = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#elif defined(__aarch64__)
    // ARM64 has fused multiply-add in its base instruction set, so there is nothing to test at run
    // time.
    machine.wideVectors = true;
#endif
    return machine;
}

std::optional<QString> AIEngine::unavailableReason(const Machine& machine) {
    // These are Qt's names for the architectures: ARM64 is "arm64" here, not the kernel's
    // "aarch64".
    if (machine.architecture != QLatin1String("x86_64") && machine.architecture != QLatin1String("arm64"))
        return QStringLiteral("Lifestyle pictures need a 64-bit Linux computer with an x86-64 or ARM64 processor.");
    const double gib = double(machine.memoryBytes) / double(1ull << 30);
    // The kernel reports less than the memory fitted, so a 16 GB computer showing 15.6 passes.
    // Whatever fails is below 15.5 and rounds to 15 or less, so the message cannot say that the
    // computer has 16 GB.
    if (gib < 15.5)
        return QString::asprintf("Lifestyle pictures need 16 GB of memory; this computer has %.0f GB. The image "
                                 "model needs about 10 GB while it works.",
                                 gib);
    return std::nullopt;
}

int AIEngine::memoryGB(const Machine& machine) {
    // Rounded to the nearest whole number, so 15.6 is shown as 16.
    return int(std::lround(double(machine.memoryBytes) / double(1ull << 30)));
}

double AIEngine::freeDiskGB() {
    // The data location may not exist yet: its nearest existing folder lies on the same volume.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    while (!folder.isEmpty() && !QFileInfo(folder).isDir() && folder != QDir(folder).filePath(QStringLiteral("..")))
        folder = QFileInfo(folder).absolutePath();
    struct statvfs info {};
    // A volume that cannot be read counts as having no free space.
    if (folder.isEmpty() || ::statvfs(QFile::encodeName(folder).constData(), &info) != 0) return 0;
    // f_bavail leaves out the blocks reserved for root, so this is what an ordinary user can fill.
    // The result is in decimal gigabytes, unlike memoryGB, which divides by 2^30.
    return double(info.f_bavail) * double(info.f_frsize) / 1e9;
}

QString AIEngine::root() {
    // The variable replaces the whole folder, so models, Python environment, log and speed file
    // move together. A relative path is resolved against the working directory.
    if (qEnvironmentVariableIsSet("KESTRAVA_STUDIO_AI_ROOT"))
        return QDir(qEnvironmentVariable("KESTRAVA_STUDIO_AI_ROOT")).absolutePath();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/app.kestrava.studio/AI");
}

QString AIEngine::defaultResources() { return QString::fromStdString((resources::dataFolder() / "ai").string()); }

// --- The engine

AIEngine::AIEngine(net::Endpoints endpoints, QString resources, Machine machine, QObject* parent)
    : QObject(parent),
      m_endpoints(std::move(endpoints)),
      m_resources(std::move(resources)),
      m_machine(machine),
      m_hub(new net::UrlSession(m_endpoints, QList<QUrl>{m_endpoints.modelHubBase} + m_endpoints.modelHubFileHosts,
                                this)),
      m_packages(new net::UrlSession(
          m_endpoints, QList<QUrl>{m_endpoints.uvArchives.value(m_machine.architecture).url} + m_endpoints.uvArchiveHosts,
          this)),
      m_chatClock(new QTimer(this)) {
    connect(m_chatClock, &QTimer::timeout, this, &AIEngine::tickChatClock);
    // Called with the limit already held, because it also sets the timer's interval.
    setChatTimeLimit(m_chatTimeLimit);
    // The computer is judged first: an unfit one is unavailable even when the installation mark
    // exists.
    if (const auto reason = unavailableReason(machine))
        m_state = State::unavailable(*reason);
    // The mark of an installation of this runtime: an earlier runtime's (".installed-v1", PyTorch
    // with the full-precision models) does not count, so that it is installed over.
    else if (QFileInfo::exists(root() + QStringLiteral("/.installed-v2")))
        m_state = State::ready();
    m_measuredPictureSeconds = readPictureSeconds();
}

AIEngine::~AIEngine() {
    if (m_currentProcess) m_currentProcess->kill();
    if (m_currentDownload) m_currentDownload->cancel();
    if (m_helper) {
        // Disconnected before the kill, so that the process's end, which may be reported during
        // the wait below, does not run helperEnded on an engine that is being destroyed.
        m_helper->disconnect(this);
        m_helper->kill();
        m_helper->waitForFinished(5000);
    }
}

void AIEngine::setState(State state) {
    // An equal state sends no signal. Otherwise the member is changed before the signal goes out,
    // so that slots read the new state.
    if (state == m_state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void AIEngine::setStatus(std::optional<QString> status) {
    if (status == m_status) return;
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

// --- The helper process

void AIEngine::startHelper() {
    // send calls this for every request; with a helper running or starting it does nothing.
    if (m_helper && m_helper->state() != QProcess::NotRunning) return;
    if (m_state.kind != State::Case::ready) throw LibraryError(kNotInstalled.toStdString());

    auto* process = new QProcess(this);
    process->setProgram(root() + QStringLiteral("/env/bin/python"));
    // With -u Python does not buffer its output, so each line arrives when it is written rather
    // than when a block is full.
    process->setArguments({QStringLiteral("-u"), m_resources + QStringLiteral("/kestrava_ai.py"),
                           QStringLiteral("--weights"), modelFolder(imageRepo()), QStringLiteral("--chat"),
                           modelFolder(chatRepo())});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The two offline settings make the Hugging Face libraries use the files on disk and not ask
    // the network.
    environment.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TRANSFORMERS_OFFLINE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TOKENIZERS_PARALLELISM"), QStringLiteral("false"));
    process->setProcessEnvironment(environment);

    // The log holds this helper's error stream only; without it the stream is read and dropped.
    auto log = std::make_unique<QFile>(root() + QStringLiteral("/helper.log"));
    QDir().mkpath(root());
    if (!log->open(QIODevice::WriteOnly | QIODevice::Truncate)) log.reset();

    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        const QByteArray bytes = process->readAllStandardError();
        if (process == m_helper && m_log) {
            m_log->write(bytes);
            m_log->flush();
        }
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == m_helper) readHelperOutput();
    });
    // The handlers hold their own process and compare it with m_helper: the end of a process that
    // is no longer the current one deletes that process and leaves the requests alone.
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus) {
        process->deleteLater();
        if (process == m_helper) helperEnded(code);
    });

    process->start();
    // Blocks until the program runs or has failed to start.
    if (!process->waitForStarted()) {
        const QString error = process->errorString();
        // Cut off first, so that no later signal of the failed process reaches the engine.
        // m_helper has not been touched yet, and the next request can try again.
        process->disconnect(this);
        process->deleteLater();
        throw LibraryError(error.toStdString());
    }
    m_helper = process;
    m_log = std::move(log);
}

qint64 AIEngine::send(QJsonObject request, Waiting waiting) {
    // May throw; nothing has been recorded by then, so a failed start leaves no entry waiting.
    startHelper();
    // The numbers rise with the order of sending, which tickChatClock relies on to tell what comes
    // before a picture.
    const qint64 id = m_nextID++;
    request.insert(QStringLiteral("id"), id);
    if (waiting.chat && !m_chatClock->isActive()) {
        // The mark is set anew whenever the clock starts, or the first chat would be charged for
        // the idle time since the last tick.
        m_chatClockMark = steadyMs();
        m_chatClock->start();
    }
    m_waiting.emplace(id, std::move(waiting));
    // Compact JSON escapes line breaks inside strings, so the one added here is the only one and
    // ends the command.
    writeCommand(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    return id;
}

void AIEngine::setChatTimeLimit(std::chrono::milliseconds limit) {
    // A limit of 10 s is checked every 500 ms; from 20 s upwards the check runs once a second.
    m_chatTimeLimit = limit;
    // Fine enough that a chat ends within a twentieth of its limit of running out.
    m_chatClock->setInterval(int(std::clamp<qint64>(limit.count() / 20, 10, 1000)));
}

void AIEngine::tickChatClock() {
    const qint64 now = steadyMs();
    // The time that really passed is charged, not the timer's interval, since ticks can come late
    // when the event loop is busy.
    const std::chrono::milliseconds elapsed(now - m_chatClockMark);
    m_chatClockMark = now;
    // The helper works in the order of the requests: a picture sent earlier is made first.
    std::optional<qint64> firstPicture;
    for (const auto& [id, waiting] : m_waiting)
        if (!waiting.chat) {
            firstPicture = id;
            break;
        }
    // Collected first and ended after the loop, because abandon erases from m_waiting, which must
    // not happen while it is being walked.
    QList<qint64> expired;
    bool chats = false;
    for (auto& [id, waiting] : m_waiting) {
        if (!waiting.chat) continue;
        chats = true;
        // A chat behind a picture is not charged. With chat 3, picture 4 and chat 5 waiting, time
        // counts for 3 alone; 5 starts to use its limit once 4 is gone.
        if (firstPicture && *firstPicture < id) continue;
        waiting.used += elapsed;
        if (waiting.used >= m_chatTimeLimit) expired.append(id);
    }
    // send starts the clock again with the next chat.
    if (!chats) m_chatClock->stop();
    for (qint64 id : expired) abandon(id, std::make_exception_ptr(LibraryError(kChatTooLong)));
}

// Ends all waiting chats with Cancelled and leaves pictures and the speed test running. The
// numbers are copied first because abandon changes m_waiting.
void AIEngine::stopChat() {
    QList<qint64> chats;
    for (const auto& [id, waiting] : m_waiting)
        if (waiting.chat) chats.append(id);
    for (qint64 id : chats) abandon(id, std::make_exception_ptr(Cancelled()));
}

void AIEngine::abandon(qint64 id, std::exception_ptr error) {
    const auto it = m_waiting.find(id);
    // The request may have ended already, for instance through an earlier one in the caller's
    // list; then there is nothing to do.
    if (it == m_waiting.end()) return;
    const Waiting waiting = std::move(it->second);
    // Taken out before fail is called, so that code resumed by the failure no longer finds the
    // request. Lines the helper still writes for this number are dropped by handleLine.
    m_waiting.erase(it);
    writeCommand(QByteArrayLiteral("{\"cmd\": \"stop\", \"id\": ") + QByteArray::number(id) + "}\n");
    waiting.fail(std::move(error));
}

void AIEngine::writeCommand(const QByteArray& line) {
    // A helper that has just gone fails the write; helperEnded then ends the waiting requests.
    if (m_helper) m_helper->write(line);
}

void AIEngine::readHelperOutput() {
    // Output arrives in pieces that need not end at a line break. Whole lines are handled, and the
    // unfinished rest stays in m_buffer for the next call.
    m_buffer += m_helper->readAllStandardOutput();
    qsizetype start = 0;
    for (qsizetype end; (end = m_buffer.indexOf('\n', start)) >= 0; start = end + 1) {
        // Leaves the overlong line at the front of the buffer, so that the size check after the
        // loop sees it and ends the helper.
        if (end - start > kMaxLineBytes) break;
        handleLine(m_buffer.sliced(start, end - start));
    }
    m_buffer.remove(0, start);
    // Also catches a line that is still without its end. m_helper is tested again because a
    // handler run above may have called back into the engine. The kill leads to helperEnded, which
    // fails the waiting requests.
    if (m_buffer.size() > kMaxLineBytes && m_helper) {
        m_buffer.clear();
        m_helper->kill();
    }
}

void AIEngine::handleLine(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line);
    // Anything that is not a JSON object is ignored, so stray text on the output does no harm to a
    // request.
    if (!document.isObject()) return;
    const QJsonObject record = document.object();
    // A status needs no number: it concerns the whole engine. If it carries one, it goes on to
    // that request's handler as well.
    if (record.value(QStringLiteral("event")) == QLatin1String("status"))
        setStatus(text(record.value(QStringLiteral("text"))));
    const auto id = integer(record.value(QStringLiteral("id")));
    if (!id) return;
    const auto it = m_waiting.find(*id);
    // An abandoned request has no entry any more, and its late records end here.
    if (it == m_waiting.end()) return;
    // The handler may call back into the engine: keep it alive and look the entry up again after.
    const Handler handler = it->second.handler;
    // True means that the request is settled. Progress records return false and keep the entry.
    if (handler(record)) m_waiting.erase(*id);
}

void AIEngine::helperEnded(int code) {
    // Everything that belongs to the old process is cleared before the handlers run, so that a new
    // request made by one of them starts a fresh helper.
    m_helper = nullptr;
    m_log.reset();
    m_buffer.clear();
    setStatus(std::nullopt);
    // The entries are moved out as a whole; requests added while the handlers run go into the
    // emptied m_waiting and are not failed with the old ones.
    const auto waiting = std::exchange(m_waiting, {});
    // Shaped like an error record from the helper, so the handlers fail their requests in the
    // usual way.
    const QJsonObject record{{QStringLiteral("event"), QStringLiteral("error")},
                             {QStringLiteral("message"), QStringLiteral("The AI engine stopped (code %1). Its log: %2")
                                                             .arg(code)
                                                             .arg(root() + QStringLiteral("/helper.log"))}};
    for (const auto& [id, entry] : waiting) entry.handler(record);
}

// --- Requests

namespace {

// The request records, built outside the coroutines below: GCC 12 cannot keep the braced lists
// in a coroutine frame.
QJsonObject chatRequest(const QString& system, const QList<QMap<QString, QString>>& messages, int maxTokens) {
    QJsonArray list;
    for (const auto& message : messages) {
        QJsonObject entry;
        for (auto it = message.begin(); it != message.end(); ++it) entry.insert(it.key(), it.value());
        list.append(entry);
    }
    return {{QStringLiteral("cmd"), QStringLiteral("chat")},
            {QStringLiteral("system"), system},
            {QStringLiteral("messages"), list},
            {QStringLiteral("max_tokens"), maxTokens}};
}

QJsonObject imageRequest(const QStringList& refs, const QString& caption, int width, int height, int steps, qint64 seed,
                         const QString& out) {
    // The number is missing here and in the other request records; send adds it.
    return {{QStringLiteral("cmd"), QStringLiteral("image")},
            {QStringLiteral("refs"), QJsonArray::fromStringList(refs)},
            {QStringLiteral("caption"), caption},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height},
            {QStringLiteral("steps"), steps},
            {QStringLiteral("seed"), seed},
            {QStringLiteral("out"), out}};
}

QJsonObject calibrateRequest() { return {{QStringLiteral("cmd"), QStringLiteral("calibrate")}}; }

} // namespace

// Gives the reply's text, empty if the finished record has none. It fails with LibraryError on an
// error record or when the time limit runs out, and with Cancelled after stopChat. The handlers
// share the completion with this coroutine, so either side may let go of it first.
QCoro::Task<QString> AIEngine::chat(QString system, QList<QMap<QString, QString>> messages, int maxTokens) {
    const QJsonObject request = chatRequest(system, messages, maxTokens);
    auto reply = std::make_shared<Completion<QString>>();
    Waiting waiting;
    // Puts the request under the chat clock and within reach of stopChat; pictures and the speed
    // test are not marked.
    waiting.chat = true;
    waiting.fail = [reply](std::exception_ptr error) { reply->fail(std::move(error)); };
    waiting.handler = [reply](const QJsonObject& record) {
        const QString event = record.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("done")) {
            reply->succeed(text(record.value(QStringLiteral("text"))).value_or(QString()));
            return true;
        }
        if (event == QLatin1String("error")) {
            const QString message =
                text(record.value(QStringLiteral("message"))).value_or(QStringLiteral("The assistant failed."));
            reply->fail(std::make_exception_ptr(LibraryError(message.toStdString())));
            return true;
        }
        return false;
    };
    send(request, std::move(waiting));
    co_return co_await reply->wait();
}

QCoro::Task<QString> AIEngine::image(QStringList refs, QString caption, int width, int height, int steps, qint64 seed,
                                     QString out, std::function<void(double)> progress) {
    const QJsonObject request = imageRequest(refs, caption, width, height, steps, seed, out);
    auto reply = std::make_shared<Completion<QString>>();
    // Becomes null when the engine is destroyed, so a handler can tell whether it may still use
    // it.
    QPointer<AIEngine> self(this);
    Waiting waiting;
    waiting.fail = [reply](std::exception_ptr error) { reply->fail(std::move(error)); };
    waiting.handler = [reply, self, steps, out, progress](const QJsonObject& record) {
        const QString event = record.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("progress")) {
            const qint64 step = integer(record.value(QStringLiteral("step"))).value_or(0);
            const qint64 of = integer(record.value(QStringLiteral("steps"))).value_or(steps);
            // Step 2 of 8 reports 0.25. The lower bound of 1 avoids a division by zero if the
            // helper names no steps.
            if (progress) progress(double(step) / double(std::max<qint64>(of, 1)));
            return false;
        }
        if (event == QLatin1String("done")) {
            if (self) self->setStatus(std::nullopt);
            // The result is the path the caller asked for, not one read from the record.
            reply->succeed(out);
            return true;
        }
        // The helper's answer to cancelImage; until it comes, the request keeps waiting.
        if (event == QLatin1String("cancelled")) {
            reply->fail(std::make_exception_ptr(Cancelled()));
            return true;
        }
        if (event == QLatin1String("error")) {
            const QString message =
                text(record.value(QStringLiteral("message"))).value_or(QStringLiteral("The picture failed."));
            reply->fail(std::make_exception_ptr(LibraryError(message.toStdString())));
            return true;
        }
        return false;
    };
    send(request, std::move(waiting));
    co_return co_await reply->wait();
}

QCoro::Task<double> AIEngine::calibrate() {
    auto reply = std::make_shared<Completion<double>>();
    QPointer<AIEngine> self(this);
    Waiting waiting;
    waiting.fail = [reply](std::exception_ptr error) { reply->fail(std::move(error)); };
    waiting.handler = [reply, self](const QJsonObject& record) {
        const QString event = record.value(QStringLiteral("event")).toString();
        // Other events, such as progress, leave the test waiting.
        if (event != QLatin1String("done") && event != QLatin1String("error")) return false;
        const auto seconds = pictureSecondsIn(record.value(QStringLiteral("pictureSeconds")));
        // A finished record without a usable time counts as a failure too, so no bad value is
        // kept.
        if (event == QLatin1String("error") || !seconds) {
            const QString message =
                text(record.value(QStringLiteral("message"))).value_or(QStringLiteral("The speed test failed."));
            reply->fail(std::make_exception_ptr(LibraryError(message.toStdString())));
            return true;
        }
        if (self) {
            // Kept in memory before the file is written, so pictureSeconds uses it even if the
            // write fails.
            self->m_measuredPictureSeconds = seconds;
            try {
                writeFileAtomically((root() + kSpeedFile).toStdString(),
                                    QJsonDocument(QJsonObject{{QStringLiteral("pictureSeconds"), *seconds}})
                                        .toJson(QJsonDocument::Compact)
                                        .toStdString());
            } catch (const std::exception&) {
                // Kept for this run; the next installation measures again.
            }
        }
        reply->succeed(*seconds);
        return true;
    };
    send(calibrateRequest(), std::move(waiting));
    co_return co_await reply->wait();
}

double AIEngine::pictureSeconds() const {
    // A measurement on this computer takes precedence over the estimate.
    return m_measuredPictureSeconds ? *m_measuredPictureSeconds : estimatedPictureSeconds(m_machine);
}

double AIEngine::estimatedPictureSeconds(const Machine& machine) {
    // A picture on 8 cores with AVX2 and FMA, as measured on a quiet 8-core AMD EPYC (150 s a
    // step, 8 steps and about 105 s outside them; bench/ai/run --only picture). Other core
    // counts are scaled from it.
    constexpr double kSecondsOn8Cores = 1299;
    // Without those vector units the kernels fall back to 128-bit ones without fused
    // multiply-add: a quarter of the work per instruction; counted as three times as slow.
    constexpr double kNarrowVectors = 3;
    // An unknown number of cores is taken as 4.
    const double cores = machine.cores > 0 ? machine.cores : 4;
    // 16 cores with wide vectors give 1299 * 8 / 16 = 649.5 s; 4 cores without them give 1299 * 8
    // / 4 * 3 = 7794 s.
    return kSecondsOn8Cores * 8 / cores * (machine.wideVectors ? 1 : kNarrowVectors);
}

// Only asks: the picture's entry stays in m_waiting until the helper answers, unlike abandon,
// which ends the request at once. Without a helper nothing is sent.
void AIEngine::cancelImage() { writeCommand(QByteArrayLiteral("{\"cmd\": \"cancel\"}\n")); }

void AIEngine::stop() {
    writeCommand(QByteArrayLiteral("{\"cmd\": \"quit\"}\n"));
    // Does not wait for the end. m_helper stays set until the process has finished, and
    // helperEnded then fails whatever is still waiting.
    if (m_helper) m_helper->terminate();
}

} // namespace kestrava::ai
