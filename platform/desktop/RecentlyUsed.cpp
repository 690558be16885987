#include "kestrava/desktop/RecentlyUsed.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace kestrava::desktop {

namespace {

const QString kBookmarkNamespace = QStringLiteral("http://www.freedesktop.org/standards/desktop-bookmarks");
const QString kMimeNamespace = QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info");
// A list larger than this is not one a desktop writes; it is left alone.
constexpr qint64 kMaxList = 64 << 20;

void writeBookmark(QXmlStreamWriter& xml, const RecentFile& file, const QString& href, const QString& added) {
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    xml.writeStartElement(QStringLiteral("bookmark"));
    xml.writeAttribute(QStringLiteral("href"), href);
    xml.writeAttribute(QStringLiteral("added"), added.isEmpty() ? now : added);
    xml.writeAttribute(QStringLiteral("modified"), now);
    xml.writeAttribute(QStringLiteral("visited"), now);
    xml.writeStartElement(QStringLiteral("info"));
    xml.writeStartElement(QStringLiteral("metadata"));
    xml.writeAttribute(QStringLiteral("owner"), QStringLiteral("http://freedesktop.org"));
    xml.writeEmptyElement(kMimeNamespace, QStringLiteral("mime-type"));
    xml.writeAttribute(QStringLiteral("type"), file.mimeType);
    xml.writeStartElement(kBookmarkNamespace, QStringLiteral("applications"));
    xml.writeEmptyElement(kBookmarkNamespace, QStringLiteral("application"));
    xml.writeAttribute(QStringLiteral("name"), file.application);
    xml.writeAttribute(QStringLiteral("exec"), file.exec);
    xml.writeAttribute(QStringLiteral("modified"), now);
    xml.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
    xml.writeEndElement(); // applications
    xml.writeEndElement(); // metadata
    xml.writeEndElement(); // info
    xml.writeEndElement(); // bookmark
}

// The list with `file` in it: the old list copied token by token, its entry for the same file
// replaced by a new one at the end. Empty when the old list is not well-formed XBEL.
QByteArray withFile(const QByteArray& old, const RecentFile& file) {
    const QString href = QString::fromUtf8(QUrl::fromLocalFile(file.path).toEncoded());
    QByteArray out;
    QXmlStreamWriter xml(&out);
    if (old.trimmed().isEmpty()) {
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("xbel"));
        xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
        xml.writeNamespace(kBookmarkNamespace, QStringLiteral("bookmark"));
        xml.writeNamespace(kMimeNamespace, QStringLiteral("mime"));
        writeBookmark(xml, file, href, {});
        xml.writeEndElement();
        xml.writeEndDocument();
        return out;
    }
    QXmlStreamReader reader(old);
    QString added;
    int depth = 0;
    bool sawRoot = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (depth == 0 && reader.name() != QLatin1String("xbel")) return {};
            sawRoot = true;
            if (depth == 1 && reader.name() == QLatin1String("bookmark") &&
                reader.attributes().value(QLatin1String("href")) == href) {
                added = reader.attributes().value(QLatin1String("added")).toString();
                reader.skipCurrentElement();
                continue;
            }
            ++depth;
        } else if (reader.isEndElement()) {
            if (--depth == 0) writeBookmark(xml, file, href, added);
        }
        if (reader.tokenType() != QXmlStreamReader::Invalid) xml.writeCurrentToken(reader);
    }
    if (reader.hasError() || !sawRoot) return {};
    return out;
}

} // namespace

QString recentlyUsedList() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/recently-used.xbel");
}

bool addRecentlyUsed(const RecentFile& file, const QString& list) {
    QByteArray old;
    if (QFile in(list); in.exists()) {
        if (in.size() > kMaxList || !in.open(QIODevice::ReadOnly)) return false;
        old = in.readAll();
    }
    const QByteArray updated = withFile(old, file);
    if (updated.isEmpty()) return false;
    QDir().mkpath(QFileInfo(list).absolutePath());
    QSaveFile out(list);
    return out.open(QIODevice::WriteOnly) && out.write(updated) == updated.size() && out.commit();
}

} // namespace kestrava::desktop
