// Cloud-library models into the cache: one folder per model and address, the model's file and the
// first-level files of its progressive levels, and an empty ".complete" marker written last. A
// folder with the marker is used as it is; a failed download leaves no folder behind.
#include "libraries/KestravaLibrary.h"

#include "kestrava/core/LibraryError.h"
#include "kestrava/core/SafePath.h"
#include "kestrava/net/UrlSession.h"
#include "modelreading/Budgets.h"
#include "modelreading/ProgressiveLevels.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <fstream>

namespace kestrava {

namespace {

constexpr size_t kBatch = 6; // level files downloaded at once
const char* const kMarker = ".complete";

LibraryError failure(const QString& message) { return LibraryError(message.toStdString()); }

std::filesystem::path localName(const QString& name) { return std::filesystem::path(name.toStdString()); }

// A level name from the model's own file may still name the marker, the model's file or
// something no file is called; such names are left out.
bool usableLevelName(const std::string& name, const std::string& modelFile) {
    if (name.empty() || name == "." || name == kMarker || name == modelFile) return false;
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// The level file beside the model's address: its folder with the name percent-encoded as one path
// segment (the model's query stays behind: it belongs to the model's file alone).
QUrl levelURL(const QUrl& model, const QString& name) {
    QUrl url = model.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveFilename);
    url.setPath(url.path(QUrl::FullyEncoded) + QString::fromLatin1(QUrl::toPercentEncoding(name)), QUrl::TolerantMode);
    return url;
}

// Waits for one download of a batch; the first failure stops the others.
QCoro::Task<> settle(QCoro::Task<> download, std::exception_ptr& first, net::Cancellation& batch) {
    try {
        co_await std::move(download);
    } catch (...) {
        if (!first) first = std::current_exception();
        batch.cancel();
    }
}

} // namespace

QString KestravaLibrary::safe(const QString& text) {
    static const QString separators = QStringLiteral("/\\:?%*|\"<>\n\r\t");
    const auto trimmed = [](const QString& name) {
        const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        qsizetype begin = 0, end = name.size();
        while (begin < end && blank(name[begin])) ++begin;
        while (end > begin && blank(name[end - 1])) --end;
        return name.mid(begin, end - begin);
    };
    // Trimmed before the tabs become "-" too, so that a title of only spaces and tabs names no file.
    QString name = trimmed(text);
    for (QChar& c : name)
        if (separators.contains(c)) c = QLatin1Char('-');
    name = trimmed(name);
    // At most 80 characters as the user sees them.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    qsizetype cut = 0;
    for (int count = 0; count < 80; ++count) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0) break;
        cut = next;
    }
    name.truncate(cut);
    // "." and ".." would name the folder itself or the one above it.
    if (name.isEmpty() || name.count(QLatin1Char('.')) == name.size()) return QStringLiteral("model");
    return name;
}

QString KestravaLibrary::addressHash(const QUrl& url) {
    return QString::fromLatin1(QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha256).left(8).toHex());
}

QCoro::Task<QUrl> KestravaLibrary::download(QUrl url, QString title) {
    LibraryModel model{QStringLiteral("url-") + addressHash(url), title, std::nullopt, url, std::nullopt};
    const QUrl local = co_await download(std::move(model));
    co_return local;
}

std::optional<KestravaLibrary::CachePlace> KestravaLibrary::cachePlace(const LibraryModel& model,
                                                                      const QUrl& address) const {
    const std::optional<std::filesystem::path> folder =
        resolveInside(m_cacheFolder, localName(safe(model.id)) / localName(addressHash(address)));
    if (!folder) return std::nullopt;
    return CachePlace{*folder, *folder / localName(safe(model.title) + QStringLiteral(".glb"))};
}

std::optional<QUrl> KestravaLibrary::downloaded(const LibraryModel& model) const {
    const std::optional<QUrl> address = model.sourceURL ? model.sourceURL : model.glbURL;
    const std::optional<CachePlace> place = address ? cachePlace(model, *address) : std::nullopt;
    std::error_code ignored;
    if (!place || !std::filesystem::exists(place->folder / kMarker, ignored)) return std::nullopt;
    return QUrl::fromLocalFile(QString::fromStdString(place->file));
}

QCoro::Task<QUrl> KestravaLibrary::download(LibraryModel model) {
    const std::optional<QUrl> address = model.sourceURL ? model.sourceURL : model.glbURL;
    if (!address) throw failure(QStringLiteral("This model has no file."));
    const std::optional<CachePlace> place = cachePlace(model, *address);
    if (!place) throw failure(QStringLiteral("This model cannot be kept in the cache."));
    if (const std::optional<QUrl> local = downloaded(model)) co_return *local;
    // Named before the co_await: GCC destroys a temporary inside it twice.
    std::function<QCoro::Task<QUrl>()> start = [=, this] {
        return m_progress->track<QUrl>(model.id, 0.0,
                                       [=, this] { return fetchModel(model, *address, place->folder, place->file); });
    };
    const QUrl local = co_await m_flights.run(QString::fromStdString(place->folder.string()), std::move(start));
    co_return local;
}

QCoro::Task<QUrl> KestravaLibrary::fetchModel(LibraryModel model, QUrl address, std::filesystem::path folder,
                                              std::filesystem::path file) {
    QPointer<KestravaLibrary> self(this);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    try {
        co_await fetch(address, file, nullptr);
        if (!self) throw failure(QStringLiteral("The download was cancelled."));
        // A source file is converted later; only a model's GLB names level files.
        if (!model.sourceURL) {
            std::vector<QString> names;
            for (const std::string& name : firstProgressiveLevels(file))
                if (usableLevelName(name, file.filename().string())) names.push_back(QString::fromStdString(name));
            for (size_t start = 0; start < names.size(); start += kBatch) {
                net::Cancellation batch;
                std::exception_ptr firstFailure;
                std::vector<QCoro::Task<>> running;
                const size_t end = std::min(names.size(), start + kBatch);
                for (size_t i = start; i < end; ++i)
                    running.push_back(settle(fetch(levelURL(address, names[i]), folder / localName(names[i]), &batch),
                                             firstFailure, batch));
                for (QCoro::Task<>& one : running) co_await std::move(one);
                if (firstFailure) std::rethrow_exception(firstFailure);
                if (!self) throw failure(QStringLiteral("The download was cancelled."));
                m_progress->report(model.id, double(end) / double(names.size()));
            }
        }
        std::ofstream marker(folder / kMarker);
    } catch (...) {
        // Nothing half-made stays in the cache.
        std::filesystem::remove_all(folder, ignored);
        throw;
    }
    co_return QUrl::fromLocalFile(QString::fromStdString(file));
}

QCoro::Task<> KestravaLibrary::fetch(QUrl url, std::filesystem::path destination, net::Cancellation* cancellation) {
    if (!isStorageURL(url))
        throw failure(QStringLiteral("Refused to download from ") +
                      (url.host().isEmpty() ? QStringLiteral("?") : url.host()));
    net::Request request{url};
    // Streamed to disk; nothing larger than the model reader accepts is worth keeping.
    request.maxBodyBytes = qint64(Budgets{}.fileBytes);
    request.cancellation = cancellation;
    co_await m_storage->download(request, destination);
}

} // namespace kestrava
