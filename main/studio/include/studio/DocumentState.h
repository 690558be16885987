// The open scene as a document: the file it was opened from or saved to, whether it has changes
// the file lacks, the recently added product files, and the generation of scene opens. The
// documents layer drives it; the top bar and the recent files follow it here.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

#include <optional>

namespace kestrava {

class DocumentState : public QObject {
    Q_OBJECT
public:
    // Reads the recent product files kept from earlier runs, those still present.
    explicit DocumentState(QObject* parent);

    std::optional<QUrl> documentURL() const { return m_documentURL; }
    void setDocumentURL(std::optional<QUrl> url);

    bool isDirty() const { return m_isDirty; }
    void setDirty(bool dirty);
    // The fingerprint of the scene as last saved or opened; none when nothing is to compare with.
    std::optional<QByteArray> savedFingerprint() const { return m_savedFingerprint; }
    void setSavedFingerprint(std::optional<QByteArray> fingerprint) { m_savedFingerprint = std::move(fingerprint); }
    // The scene with this fingerprint is what the file holds: nothing is unsaved.
    void markSaved(std::optional<QByteArray> fingerprint);

    // Product files added lately, newest first, kept for the next run.
    const QList<QUrl>& recent() const { return m_recent; }
    void rememberRecent(const QUrl& url);

    // The generation of scene opens: an open lands only while no newer open has started and the
    // scene has not been replaced since it began.
    qint64 openGeneration() const { return m_openGeneration; }
    qint64 advanceOpenGeneration() { return ++m_openGeneration; }

Q_SIGNALS:
    void documentURLChanged();
    void isDirtyChanged();
    void recentChanged();

private:
    std::optional<QUrl> m_documentURL;
    bool m_isDirty = false;
    std::optional<QByteArray> m_savedFingerprint;
    QList<QUrl> m_recent;
    qint64 m_openGeneration = 0;
};

} // namespace kestrava
