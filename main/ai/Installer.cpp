// The installer: the package manager, a Python environment, the requirements and both model
// snapshots, each step skipped when its result is already on disk, so that a new try resumes where
// the last one stopped.
#include "ai/AIEngine.h"

#include "ModelRepos.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/core/SafePath.h"
#include "kestrava/net/UrlSession.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <filesystem>
#include <system_error>

namespace kestrava::ai {

namespace {

const QString kUvVersion = QStringLiteral("0.12.10");
const QString kHubUnreachable =
    QStringLiteral("Could not reach Hugging Face to download the models. Check the connection and try again.");
const QString kArchiveDamaged = QStringLiteral("The installer download was damaged (checksum mismatch). Try again.");
const QString kArchiveEscapes =
    QStringLiteral("The installer download holds files that would land outside its folder, so it was not unpacked.");
const QString kModelsStep = QStringLiteral("Downloading the AI models");
// The Pythons the pinned packages serve: the computer's own where it has one of them (Debian 12's
// is 3.11), so that the install downloads no Python there.
const QString kPythons = QStringLiteral(">=3.11,<3.13");
// How the runtimes are built: stable-diffusion.cpp leaves ggml's tiled matrix kernels (llamafile's)
// out of its copy unless asked, and without them a picture's steps take about a tenth longer and
// its autoencoder two fifths longer on an AVX2 processor (bench/ai). llama.cpp has them on already.
const QString kRuntimeBuild = QStringLiteral("-DGGML_LLAMAFILE=ON");
const QString kNoCompiler = QStringLiteral(
    "Installing the AI runtime builds it for this computer's processor, which needs a C and a C++ compiler. Install "
    "them (on Debian or Ubuntu: sudo apt install build-essential; on Fedora: sudo dnf install gcc gcc-c++) and try "
    "again.");

// Whether the compilers that building the runtimes takes are there: the ones CC and CXX name, as
// CMake takes them, else the usual names on the path.
bool compilersPresent() {
    const auto present = [](const char* variable, std::initializer_list<const char*> names) {
        QStringList candidates;
        if (qEnvironmentVariableIsSet(variable))
            candidates.append(qEnvironmentVariable(variable).section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty));
        else
            for (const char* name : names) candidates.append(QLatin1String(name));
        for (const QString& candidate : candidates)
            if (QFileInfo(candidate).isAbsolute() ? QFileInfo(candidate).isExecutable()
                                                  : !QStandardPaths::findExecutable(candidate).isEmpty())
                return true;
        return false;
    };
    return present("CC", {"cc", "gcc", "clang"}) && present("CXX", {"c++", "g++", "clang++"});
}

constexpr qint64 kMaxArchiveBytes = 256ll << 20;
constexpr qint64 kMaxListingBytes = 16ll << 20;

struct ModelFile {
    const Repo* repo;
    QString commit; // the snapshot's commit its listing answered for
    QString name;
    qint64 size;
    QString sha256; // empty when the hub gives none
    QString destination;
};

std::string utf8(const QString& s) { return s.toStdString(); }

QString modelDamaged(const QString& name) {
    return QStringLiteral("The AI model file %1 was damaged in the download. Try again.").arg(name);
}

void makeFolder(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(utf8(path), error);
    if (error)
        throw LibraryError(utf8(
            QStringLiteral("Could not create the folder %1: %2").arg(path, QString::fromStdString(error.message()))));
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Whether the archive, unpacked with its first folder stripped, stays inside "bin": only plain
// files and folders (a link could point anywhere), no absolute names and no "..".
bool staysInsideBin(const QByteArray& names, const QByteArray& verbose) {
    const auto lines = [](const QByteArray& text) {
        QList<QByteArray> result = text.split('\n');
        while (!result.isEmpty() && result.last().isEmpty()) result.removeLast();
        return result;
    };
    const QList<QByteArray> nameLines = lines(names), typeLines = lines(verbose);
    if (nameLines.isEmpty() || nameLines.size() != typeLines.size()) return false;
    for (qsizetype i = 0; i < nameLines.size(); ++i) {
        const char type = typeLines[i].isEmpty() ? '?' : typeLines[i].front();
        if (type != '-' && type != 'd') return false;
        if (nameLines[i].startsWith('/')) return false;
        for (const QByteArray& part : nameLines[i].split('/'))
            if (part == "..") return false;
    }
    return true;
}

QMap<QString, QString> packageManagerEnvironment() {
    // Byte code compiled at install time: the helper then starts in seconds even where Python may
    // not write its caches.
    return {{QStringLiteral("UV_PYTHON_INSTALL_DIR"), AIEngine::root() + QStringLiteral("/python")},
            {QStringLiteral("UV_CACHE_DIR"), AIEngine::root() + QStringLiteral("/cache")},
            {QStringLiteral("UV_NO_CONFIG"), QStringLiteral("1")},
            {QStringLiteral("UV_COMPILE_BYTECODE"), QStringLiteral("1")}};
}

QString readText(const QString& path, bool* ok = nullptr) {
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok) *ok = opened;
    return opened ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

void AIEngine::install() {
    if (m_installing) return;
    if (m_state.kind == State::Case::ready || m_state.kind == State::Case::unavailable) return;
    m_installing = true;
    m_installCancelled = false;
    runInstallTask(); // runs on by itself; m_installing guards a second start
}

void AIEngine::cancelInstall() {
    if (!m_installing) return;
    m_installCancelled = true;
    if (m_currentProcess) m_currentProcess->terminate();
    if (m_currentDownload) m_currentDownload->cancel();
}

void AIEngine::checkCancelled() const {
    if (m_installCancelled) throw Cancelled();
}

QCoro::Task<> AIEngine::runInstallTask() {
    QPointer<AIEngine> self(this);
    State outcome;
    try {
        co_await runInstall();
        if (!self) co_return;
        try {
            writeFileAtomically(utf8(root() + QStringLiteral("/.installed-v2")),
                                utf8(QDateTime::currentDateTime().toString()));
        } catch (const std::exception&) {
            // Only the marker's presence counts; the next launch asks for an installation again.
        }
        outcome = State::ready();
    } catch (const Cancelled&) {
        outcome = State::notInstalled();
    } catch (const std::exception& error) {
        outcome = State::failed(QString::fromStdString(error.what()));
    }
    if (!self) co_return;
    m_installing = false;
    m_installCancelled = false;
    setState(outcome);
    if (outcome.kind == State::Case::ready) calibrateQuietly();
}

QCoro::Task<> AIEngine::calibrateQuietly() {
    try {
        co_await calibrate();
    } catch (const std::exception&) {
        // The estimate stays in use; the helper's log says why.
    }
}

QCoro::Task<> AIEngine::runInstall() {
    QPointer<AIEngine> self(this);
    makeFolder(root() + QStringLiteral("/bin"));
    co_await installPackageManager(self);

    const QString uv = root() + QStringLiteral("/bin/uv");
    const QString python = root() + QStringLiteral("/env/bin/python");
    const QMap<QString, QString> uvEnvironment = packageManagerEnvironment();

    if (!QFileInfo::exists(python)) {
        setState(State::installing(QStringLiteral("Setting up Python"), 0.03, QStringLiteral("Python 3.11 or 3.12")));
        const QStringList arguments = QStringList() << QStringLiteral("venv") << QStringLiteral("--python") << kPythons
                                                    << root() + QStringLiteral("/env");
        co_await run(uv, arguments, uvEnvironment);
    }

    const QString requirementsPath = m_resources + QStringLiteral("/ai-requirements.txt");
    // What the environment was made from: the pinned packages and how the runtimes were built.
    const QString requirements = readText(requirementsPath) + QStringLiteral("# CMAKE_ARGS=") + kRuntimeBuild + '\n';
    bool installedReadable = false;
    const QString installed = readText(root() + QStringLiteral("/env/.requirements"), &installedReadable);
    if (!installedReadable || installed != requirements) {
        // The runtimes come as source: say what is missing before a build fails half-way.
        if (!compilersPresent()) throw LibraryError(utf8(kNoCompiler));
        setState(State::installing(QStringLiteral("Installing the AI runtime"), 0.05,
                                   QStringLiteral("llama.cpp and stable-diffusion.cpp, built for this computer "
                                                  "(a few minutes)")));
        // Every package, and everything building them takes, is checked against the digests in
        // the requirements and the build constraints: none is run unchecked. Every package is
        // installed again, so that runtimes built another way are built anew.
        const QStringList arguments = QStringList()
                                      << QStringLiteral("pip") << QStringLiteral("install")
                                      << QStringLiteral("--require-hashes") << QStringLiteral("--reinstall")
                                      << QStringLiteral("--build-constraints")
                                      << m_resources + QStringLiteral("/ai-build-constraints.txt")
                                      << QStringLiteral("--python") << python << QStringLiteral("-r")
                                      << requirementsPath;
        QMap<QString, QString> buildEnvironment = uvEnvironment;
        buildEnvironment.insert(QStringLiteral("CMAKE_ARGS"), kRuntimeBuild);
        co_await run(uv, arguments, buildEnvironment);
        writeFileAtomically(utf8(root() + QStringLiteral("/env/.requirements")), utf8(requirements));
        QDir(root() + QStringLiteral("/cache")).removeRecursively();
    }
    checkCancelled();

    co_await installModels(self);
}

QCoro::Task<> AIEngine::installPackageManager(QPointer<AIEngine> self) {
    const QFileInfo uv(root() + QStringLiteral("/bin/uv"));
    if (!(uv.isFile() && uv.isExecutable())) {
        setState(State::installing(QStringLiteral("Getting the installer"), 0.01, QStringLiteral("uv ") + kUvVersion));
        const net::PackageArchive archive = m_endpoints.uvArchives.value(m_machine.architecture);
        const QString path = root() + QStringLiteral("/uv.tar.gz");
        const QString label = QStringLiteral("uv.tar.gz");
        co_await download(archive.url, path, label, nullptr, kMaxArchiveBytes);

        const std::vector<uint8_t> bytes = readRegularFile(utf8(path), kMaxArchiveBytes);
        const QString digest =
            sha256Hex(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        // An empty pin never matches: nothing unchecked is ever unpacked.
        if (archive.sha256.isEmpty() || digest != archive.sha256) {
            QFile::remove(path);
            throw LibraryError(utf8(kArchiveDamaged));
        }
        const QString tar = QStringLiteral("/usr/bin/tar");
        const QMap<QString, QString> noEnvironment;
        const QStringList listNames = QStringList() << QStringLiteral("-tzf") << path;
        const QStringList listTypes = QStringList() << QStringLiteral("-tvzf") << path;
        const QByteArray names = co_await run(tar, listNames, noEnvironment, true);
        const QByteArray verbose = co_await run(tar, listTypes, noEnvironment, true);
        if (!staysInsideBin(names, verbose)) {
            QFile::remove(path);
            throw LibraryError(utf8(kArchiveEscapes));
        }
        const QStringList extract = QStringList() << QStringLiteral("-xzf") << path << QStringLiteral("-C")
                                                  << root() + QStringLiteral("/bin")
                                                  << QStringLiteral("--strip-components") << QStringLiteral("1");
        co_await run(tar, extract, noEnvironment);
        QFile::remove(path);
    }
    if (!self) throw Cancelled();
    checkCancelled();
}

QCoro::Task<> AIEngine::installModels(QPointer<AIEngine> self) {
    // Both listings first, so that the progress counts bytes across both snapshots.
    QList<ModelFile> files;
    for (const Repo& repo : modelRepos()) {
        // A snapshot whose revision is not pinned yet is listed at the repository's newest commit,
        // then fetched from the commit that listing answered for, and only with the digests it gives.
        const bool pinned = !repo.revision.isEmpty();
        QUrl url = net::appendPath(m_endpoints.modelHubBase,
                                   QStringLiteral("api/models/") + repo.id + QStringLiteral("/revision/") +
                                       (pinned ? repo.revision : QStringLiteral("main")));
        url.setQuery(QStringLiteral("blobs=true"));
        net::Request request;
        request.url = url;
        request.accept = net::StatusRule::Any;
        request.maxBodyBytes = kMaxListingBytes;
        net::Cancellation cancellation;
        request.cancellation = &cancellation;
        m_currentDownload = &cancellation;
        net::Reply reply;
        try {
            reply = co_await m_hub->send(request);
        } catch (...) {
            if (self) m_currentDownload = nullptr;
            throw;
        }
        if (!self) throw Cancelled();
        m_currentDownload = nullptr;
        if (reply.status != 200) throw LibraryError(utf8(kHubUnreachable));

        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
        if (parseError.error != QJsonParseError::NoError) throw LibraryError(utf8(parseError.errorString()));
        const QJsonValue siblings = document.object().value(QStringLiteral("siblings"));
        if (!document.isObject() || !siblings.isArray()) throw LibraryError(utf8(kHubUnreachable));
        for (const QJsonValue& entry : siblings.toArray())
            if (!entry.isObject()) throw LibraryError(utf8(kHubUnreachable));
        const QString commit = pinned ? repo.revision : document.object().value(QStringLiteral("sha")).toString();
        static const QRegularExpression kCommit(QStringLiteral("^[0-9a-f]{40}$"));
        if (!kCommit.match(commit).hasMatch()) throw LibraryError(utf8(kHubUnreachable));

        const std::filesystem::path folder = utf8(root() + QStringLiteral("/models/") + repo.folder);
        for (const QJsonValue& entry : siblings.toArray()) {
            const QJsonObject sibling = entry.toObject();
            const QJsonValue name = sibling.value(QStringLiteral("rfilename"));
            if (!name.isString()) continue;
            const QString fileName = name.toString();
            if (fileName.endsWith(QLatin1String(".png")) || fileName.contains(QLatin1String(".."))) continue;
            // Only what the helper loads: a snapshot also holds copies in other layouts and notes.
            if (!helperLoads(repo, fileName)) continue;
            // The listing comes from outside: a name that is absolute or leads out of the model's
            // folder (through a link on disk, say) is left out like one with "..".
            const auto destination = resolveInside(folder, utf8(fileName));
            if (!destination) continue;
            const QJsonValue size = sibling.value(QStringLiteral("size"));
            const QString sha256 =
                sibling.value(QStringLiteral("lfs")).toObject().value(QStringLiteral("sha256")).toString().toLower();
            if (!pinned && sha256.isEmpty()) throw LibraryError(utf8(kHubUnreachable));
            ModelFile file;
            file.repo = &repo;
            file.commit = commit;
            file.name = fileName;
            file.size = size.isDouble() ? qint64(size.toDouble()) : 0;
            file.sha256 = sha256;
            file.destination = QString::fromStdString(destination->string());
            files.append(file);
        }
    }

    const auto present = [](const ModelFile& file) {
        const QFileInfo info(file.destination);
        return info.isFile() && info.size() == file.size;
    };
    qint64 total = 0, done = 0;
    for (const ModelFile& file : files) {
        total += file.size;
        if (present(file)) done += file.size;
    }

    for (const ModelFile& file : files) {
        checkCancelled();
        if (present(file)) continue;
        const QFileInfo destination(file.destination);
        makeFolder(destination.absolutePath());

        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(file.name, "/"));
        const QUrl url =
            net::appendPath(m_endpoints.modelHubBase, file.repo->id + QStringLiteral("/resolve/") +
                                                          file.commit + QLatin1Char('/') + encoded);
        const QString part =
            destination.absolutePath() + QStringLiteral("/.") + destination.fileName() + QStringLiteral(".part");
        const auto progress = [this, done, total](qint64 received) {
            const double bytes = double(done + received);
            setState(State::installing(kModelsStep, 0.08 + 0.92 * bytes / double(std::max<qint64>(total, 1)),
                                       QString::asprintf("%.1f of %.1f GB", bytes / 1e9, double(total) / 1e9)));
        };
        // Never more than the listing announced (an empty file may still arrive as nothing).
        const QString label = destination.fileName();
        const qint64 cap = std::max<qint64>(file.size, 1);
        co_await download(url, part, label, progress, cap);

        // The file is checked against the listing before it takes its place.
        bool intact = QFileInfo(part).size() == file.size;
        if (intact && !file.sha256.isEmpty()) {
            // Off the main thread: model files run to gigabytes.
            const QFuture<QString> hashing = QtConcurrent::run(sha256OfFile, part);
            const QString digest = co_await hashing;
            intact = digest == file.sha256;
        }
        if (!self) throw Cancelled();
        if (!intact) {
            QFile::remove(part);
            throw LibraryError(utf8(modelDamaged(file.name)));
        }
        std::error_code error;
        std::filesystem::rename(utf8(part), utf8(file.destination), error);
        if (error)
            throw LibraryError(utf8(QStringLiteral("Could not move %1 into place: %2")
                                        .arg(file.destination, QString::fromStdString(error.message()))));
        done += file.size;
    }
}

QCoro::Task<> AIEngine::download(QUrl source, QString destination, QString label, std::function<void(qint64)> progress,
                                 qint64 maxBytes) {
    QPointer<AIEngine> self(this);
    net::UrlSession* session = net::sameOrigin(source, m_endpoints.modelHubBase) ? m_hub : m_packages;
    net::Request request;
    request.url = source;
    request.label = label;
    request.maxBodyBytes = maxBytes;
    if (progress) request.progress = [progress](qint64 received, qint64) { progress(received); };
    net::Cancellation cancellation;
    request.cancellation = &cancellation;
    m_currentDownload = &cancellation;
    try {
        const std::filesystem::path target = utf8(destination);
        co_await session->download(request, target);
    } catch (...) {
        if (self) m_currentDownload = nullptr;
        throw;
    }
    if (!self) throw Cancelled();
    m_currentDownload = nullptr;
}

QCoro::Task<QByteArray> AIEngine::run(QString executable, QStringList arguments, QMap<QString, QString> env,
                                      bool outputOnly) {
    QPointer<AIEngine> self(this);
    // Deleted from the event loop: the call resumes inside the process's own finished signal.
    const std::unique_ptr<QProcess, void (*)(QProcess*)> owner(new QProcess, [](QProcess* p) { p->deleteLater(); });
    QProcess* const process = owner.get();
    process->setProgram(executable);
    process->setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it) environment.insert(it.key(), it.value());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(outputOnly ? QProcess::SeparateChannels : QProcess::MergedChannels);
    auto output = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyReadStandardOutput, process,
            [output, process] { *output += process->readAllStandardOutput(); });
    connect(process, &QProcess::readyReadStandardError, process, [process] { process->readAllStandardError(); });

    process->start();
    if (!process->waitForStarted()) throw LibraryError(utf8(process->errorString()));
    m_currentProcess = process;
    const auto [code, status] = co_await qCoro(process, &QProcess::finished);
    *output += process->readAllStandardOutput();
    if (!self) throw Cancelled();
    m_currentProcess = nullptr;

    if (status != QProcess::NormalExit || code != 0) {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(*output).split(QLatin1Char('\n')))
            if (!line.isEmpty()) lines.append(line);
        throw LibraryError(utf8(QStringLiteral("Setup failed (%1): %2")
                                    .arg(QFileInfo(executable).fileName(),
                                         lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QLatin1Char(' ')))));
    }
    checkCancelled();
    co_return *output;
}

} // namespace kestrava::ai
