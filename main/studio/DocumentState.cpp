#include "studio/DocumentState.h"

#include "Store.h"
#include "studio/ErrorText.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace kestrava {

namespace {

constexpr qsizetype kRecentLimit = 12;
const QString kRecentKey = QStringLiteral("recentProducts");

} // namespace

DocumentState::DocumentState(QObject* parent) : QObject(parent) {
    const QStringList paths = QSettings().value(kRecentKey).toStringList();
    for (const QString& path : paths)
        if (QFileInfo(path).isFile()) m_recent.append(QUrl::fromLocalFile(path));
}

void DocumentState::setDocumentURL(std::optional<QUrl> url) {
    store(this, m_documentURL, url, &DocumentState::documentURLChanged);
}

void DocumentState::setDirty(bool dirty, qint64 revision) {
    m_checkedRevision = revision;
    store(this, m_isDirty, dirty, &DocumentState::isDirtyChanged);
}

void DocumentState::markSaved(std::optional<QByteArray> fingerprint, qint64 revision) {
    m_savedFingerprint = std::move(fingerprint);
    setDirty(false, revision);
}

void DocumentState::forgetSaved() {
    m_savedFingerprint.reset();
    m_checkedRevision = -1;
}

void DocumentState::rememberRecent(const QUrl& url) {
    m_recent.removeAll(url);
    m_recent.prepend(url);
    if (m_recent.size() > kRecentLimit) m_recent.resize(kRecentLimit);
    Q_EMIT recentChanged();
    QStringList paths;
    for (const QUrl& u : m_recent) paths.append(localPath(u));
    QSettings().setValue(kRecentKey, paths);
}

} // namespace kestrava
