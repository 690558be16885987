// The pages of the cloud library: one structured query of the document database's REST interface
// per page, the rows made of its documents, and the title search of models.
#include "libraries/KestravaLibrary.h"

#include "kestrava/core/LibraryError.h"
#include "kestrava/net/UrlSession.h"
#include "studio/ErrorText.h"

#include <QJsonDocument>
#include <QPointer>

namespace kestrava {

namespace {

// Serves as the limit of each query and as the test for a further page, so both must stay the same
// number.
constexpr int kPageSize = 40;

LibraryError failure(const QString& message) { return LibraryError(message.toStdString()); }

// One segment of a document path, from outside (an identifier of the web service or the database):
// it must name one document, never a path of its own.
bool isDocumentSegment(const QString& segment) {
    // As path segments, "." and ".." would lead to another folder. Only the whole segment is
    // compared, so "a..b" is accepted.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) return false;
    for (const QChar c : segment)
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control) return false;
    return true;
}

QJsonObject fieldPath(const char* name) { return {{QStringLiteral("fieldPath"), QLatin1String(name)}}; }

QJsonObject order(const char* field, const char* direction) {
    return {{QStringLiteral("field"), fieldPath(field)}, {QStringLiteral("direction"), QLatin1String(direction)}};
}

QJsonObject selectFields(std::initializer_list<const char*> names) {
    QJsonArray fields;
    for (const char* name : names) fields.append(fieldPath(name));
    return {{QStringLiteral("fields"), fields}};
}

// With "before" false the page starts behind the cursor, so the last document of the previous page
// is not repeated. The values must match the query's orderBy keys in number and order.
QJsonObject startAfter(const QJsonArray& cursor) {
    return {{QStringLiteral("values"), cursor}, {QStringLiteral("before"), false}};
}

// Compares with the lower-case title, so the value must be in lower case too; searchModels() sees
// to that.
QJsonObject titleFilter(const char* op, const QString& value) {
    return {{QStringLiteral("fieldFilter"),
             QJsonObject{{QStringLiteral("field"), fieldPath("titleLower")},
                         {QStringLiteral("op"), QLatin1String(op)},
                         {QStringLiteral("value"), QJsonObject{{QStringLiteral("stringValue"), value}}}}}};
}

// Spaces (every Unicode space separator) and tabs at either end.
QString trimSpaces(const QString& text) {
    // Line breaks are control characters and not space separators, so they stay.
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

} // namespace

// One document of a reply. The full name is kept beside the fields because a page cursor must
// refer to the document by it, while rows use only the last segment as their id.
struct KestravaLibrary::Doc {
    QString name;
    QJsonObject fields;

    QString id() const {
        const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        return parts.isEmpty() ? QString() : parts.last();
    }
    // Only text fields read as text; any other kind reads as absent.
    std::optional<QString> str(const char* key) const {
        // A missing key or a value of another shape turns into an empty object on the way, so the
        // chain ends in "absent" and does not fail.
        const QJsonValue text = fields.value(QLatin1String(key)).toObject().value(QStringLiteral("stringValue"));
        return text.isString() ? std::optional(text.toString()) : std::nullopt;
    }
};

// Runs one query below m_parent and returns its documents in the order of the reply. A bad
// address, unreadable JSON or a reply of the wrong shape throws, and the loaders pass that on to
// their callers.
QCoro::Task<QList<KestravaLibrary::Doc>> KestravaLibrary::runQuery(QJsonObject query) {
    const QStringList parent = m_parent.split(QLatin1Char('/'));
    // The parent must be exactly one collection and one document: "teams/t1" passes, "teams" and
    // "teams/t1/models" do not. This comes first because the values are put into the address path
    // below.
    if (parent.size() != 2 || !isDocumentSegment(parent[0]) || !isDocumentSegment(parent[1]) ||
        !isDocumentSegment(m_endpoints.documentDatabaseProject))
        throw failure(QStringLiteral("This workspace has no valid address."));
    const QUrl url = net::appendPath(m_endpoints.documentDatabaseBase,
                                     QStringLiteral("v1/projects/%1/databases/(default)/documents/%2:runQuery")
                                         .arg(m_endpoints.documentDatabaseProject, m_parent));
    // Built before the co_await: GCC cannot keep string literals inside its expression.
    const QJsonObject body{{QStringLiteral("structuredQuery"), query}};
    const QByteArray method("POST");
    const QByteArray bytes = co_await raw(*m_database, url, method, body);

    QJsonParseError parse;
    const QJsonDocument reply = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError)
        throw failure(QStringLiteral("The library's reply could not be read: %1.").arg(parse.errorString()));
    if (!reply.isArray()) throw failure(QStringLiteral("Unexpected reply"));
    QList<Doc> docs;
    for (const QJsonValue& element : reply.array()) {
        if (!element.isObject()) throw failure(QStringLiteral("Unexpected reply"));
        const QJsonValue document = element.toObject().value(QStringLiteral("document"));
        const QJsonValue name = document.toObject().value(QStringLiteral("name"));
        // An element may carry no document, for example when nothing matched. Skipping it lets an
        // empty result come back as an empty list and keeps it out of the count that decides about
        // a further page.
        if (!document.isObject() || !name.isString()) continue;
        docs.append({name.toString(), document.toObject().value(QStringLiteral("fields")).toObject()});
    }
    co_return docs;
}

// The document name as second key settles the order of equal titles, so a cursor marks one exact
// position. The selection must keep titleLower, which loadMoreModels() reads for that cursor.
QJsonObject KestravaLibrary::modelsQuery() const {
    QJsonObject query{
        {QStringLiteral("from"), QJsonArray{QJsonObject{{QStringLiteral("collectionId"), QStringLiteral("models")}}}},
        {QStringLiteral("select"), selectFields({"title", "titleLower", "thumb", "glbUrl", "sourceUrl"})},
        {QStringLiteral("orderBy"), QJsonArray{order("titleLower", "ASCENDING"), order("__name__", "ASCENDING")}},
        {QStringLiteral("limit"), kPageSize},
    };
    // A prefix search made of two bounds: for "chair" it takes titles from "chair" up to "chair"
    // followed by U+F8FF, a very high character. "chair" and "chairs red" match, "armchair" does
    // not.
    if (!m_modelSearch.isEmpty())
        query.insert(
            QStringLiteral("where"),
            QJsonObject{{QStringLiteral("compositeFilter"),
                         QJsonObject{{QStringLiteral("op"), QStringLiteral("AND")},
                                     {QStringLiteral("filters"),
                                      QJsonArray{titleFilter("GREATER_THAN_OR_EQUAL", m_modelSearch),
                                                 titleFilter("LESS_THAN_OR_EQUAL", m_modelSearch + QChar(0xF8FF))}}}}});
    // Without a cursor the query gives the first page.
    if (m_modelCursor) query.insert(QStringLiteral("startAt"), startAfter(*m_modelCursor));
    return query;
}

// Newest first, with the name as tie-breaker. The status is fetched and not filtered here, since
// configuratorRow() leaves out the inactive ones; "created" is needed for the cursor.
QJsonObject KestravaLibrary::configuratorsQuery() const {
    QJsonObject query{
        {QStringLiteral("from"),
         QJsonArray{QJsonObject{{QStringLiteral("collectionId"), QStringLiteral("product-configurators")}}}},
        {QStringLiteral("select"), selectFields({"name", "modelThumbnail", "status", "created"})},
        {QStringLiteral("orderBy"), QJsonArray{order("created", "DESCENDING"), order("__name__", "DESCENDING")}},
        {QStringLiteral("limit"), kPageSize},
    };
    if (m_configuratorCursor) query.insert(QStringLiteral("startAt"), startAfter(*m_configuratorCursor));
    return query;
}

// Makes a row for each document, whatever it lacks: a missing title becomes "Untitled" and a
// dropped address just stays empty.
LibraryModel KestravaLibrary::modelRow(const Doc& doc) const {
    // Addresses other than cloud-storage files are dropped.
    const auto link = [&](const char* key) -> std::optional<QUrl> {
        const std::optional<QString> text = doc.str(key);
        if (!text) return std::nullopt;
        // Strict mode makes a malformed address invalid; the default mode would try to repair it.
        const QUrl url(*text, QUrl::StrictMode);
        return url.isValid() && isStorageURL(url) ? std::optional(url) : std::nullopt;
    };
    return {doc.id(), doc.str("title").value_or(QStringLiteral("Untitled")), link("thumb"), link("glbUrl"),
            link("sourceUrl")};
}

std::optional<LibraryConfigurator> KestravaLibrary::configuratorRow(const Doc& doc) const {
    // A status that is missing or not text counts as active; any text other than "active" gives no
    // row.
    const std::optional<QString> status = doc.str("status");
    if (status && *status != QLatin1String("active")) return std::nullopt;
    // The document's identifier and the owner become path segments of the address.
    if (!isDocumentSegment(doc.id()) || !isDocumentSegment(m_owner)) return std::nullopt;
    const QUrl configURL =
        net::appendPath(m_endpoints.storageBucketRoot,
                        QStringLiteral("Configurators/%1/%2/kestrava_config.json").arg(m_owner, doc.id()));
    // Without its configuration address a configurator gets no row, whereas a bad thumbnail below
    // costs only the picture.
    if (!configURL.isValid()) return std::nullopt;
    std::optional<QUrl> thumb;
    if (const std::optional<QString> text = doc.str("modelThumbnail")) {
        const QUrl url(*text, QUrl::StrictMode);
        if (url.isValid() && isStorageURL(url)) thumb = url;
    }
    return LibraryConfigurator{doc.id(), doc.str("name").value_or(QStringLiteral("Configurator")), thumb, configURL};
}

// Appends the next page of models. The loading flag is shared with loadMoreConfigurators(), so a
// call while either list loads returns at once and is not queued.
QCoro::Task<> KestravaLibrary::loadMoreModels() {
    if (!m_moreModels || m_loadingMore || m_parent.isEmpty()) co_return;
    // The library may be destroyed or its lists reset while the query is on the network. Both are
    // checked after the co_await, the pointer first, because the generation is itself a member.
    QPointer<KestravaLibrary> self(this);
    const quint64 generation = m_listGeneration;
    setLoadingMore(true);
    QList<Doc> docs;
    try {
        QJsonObject query = modelsQuery();
        docs = co_await runQuery(std::move(query));
    } catch (...) {
        // After a reset the flag may belong to a newer load, so only a load of the current
        // generation clears it. The error is passed on in either case.
        if (self && generation == m_listGeneration) setLoadingMore(false);
        throw;
    }
    // A page of lists that have been reset meanwhile is dropped.
    if (!self || generation != m_listGeneration) co_return;
    if (!docs.isEmpty()) {
        for (const Doc& doc : docs) m_models.append(modelRow(doc));
        // Repeats the two orderBy keys of the last document, its lower-case title and its full
        // name, in that order. An empty page keeps the old cursor.
        m_modelCursor =
            QJsonArray{QJsonObject{{QStringLiteral("stringValue"), docs.last().str("titleLower").value_or(QString())}},
                       QJsonObject{{QStringLiteral("referenceValue"), docs.last().name}}};
        Q_EMIT modelsChanged();
    }
    // A full page means there may be more: 40 documents keep the list open, 39 end it. A list of
    // exactly 80 therefore costs a third, empty query.
    setMoreModels(docs.size() == kPageSize);
    setLoadingMore(false);
}

// Works like loadMoreModels(), except that a document may give no row, so rows and documents are
// counted apart.
QCoro::Task<> KestravaLibrary::loadMoreConfigurators() {
    if (!m_moreConfigurators || m_loadingMore || m_parent.isEmpty()) co_return;
    QPointer<KestravaLibrary> self(this);
    const quint64 generation = m_listGeneration;
    setLoadingMore(true);
    QList<Doc> docs;
    try {
        QJsonObject query = configuratorsQuery();
        docs = co_await runQuery(std::move(query));
    } catch (...) {
        if (self && generation == m_listGeneration) setLoadingMore(false);
        throw;
    }
    if (!self || generation != m_listGeneration) co_return;
    const qsizetype before = m_configurators.size();
    for (const Doc& doc : docs)
        if (const std::optional<LibraryConfigurator> row = configuratorRow(doc)) m_configurators.append(*row);
    // A page of 40 documents with 12 inactive ones adds 28 rows; one with only inactive documents
    // adds none and sends no signal.
    if (m_configurators.size() != before) Q_EMIT configuratorsChanged();
    // Documents that give no row still count towards a full page.
    if (!docs.isEmpty() && docs.last().fields.contains(QStringLiteral("created")))
        m_configuratorCursor = QJsonArray{docs.last().fields.value(QStringLiteral("created")),
                                          QJsonObject{{QStringLiteral("referenceValue"), docs.last().name}}};
    setMoreConfigurators(docs.size() == kPageSize);
    setLoadingMore(false);
}

// Starts the model list again for a new title search. " Chair " and "chair" are the same search,
// and an empty text brings back the whole list. Errors are not thrown but shown through
// setError().
QCoro::Task<> KestravaLibrary::searchModels(QString text) {
    const QString search = trimSpaces(text).toLower();
    if (search == m_modelSearch || m_parent.isEmpty()) co_return;
    QPointer<KestravaLibrary> self(this);
    // Kept so that a failure arriving after the user has changed is not shown to the next one.
    const std::optional<QString> user = m_user;
    // Must be set before loading, because modelsQuery() reads the search from this member.
    m_modelSearch = search;
    // The new generation also drops a configurator page still on the network.
    resetLists(true, false);
    // An earlier list may have been read to its end, and loadMoreModels() returns at once while
    // this flag is false.
    setMoreModels(true);
    try {
        co_await loadMoreModels();
    } catch (...) {
        if (self && m_user == user) setError(QStringLiteral("Could not search: ") + describe(std::current_exception()));
    }
}

} // namespace kestrava
