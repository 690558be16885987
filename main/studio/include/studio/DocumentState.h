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

    // Changes to what the scene file keeps, and to the document it is kept in, counted: the model
    // raises the count at each, so that the edited mark is worked out again only after one.
    qint64 revision() const { return m_revision; }
    void advanceRevision() { ++m_revision; }

    bool isDirty() const { return m_isDirty; }
    // The revision the edited mark was last worked out for; the mark answers for the scene as it
    // is while that is revision().
    qint64 checkedRevision() const { return m_checkedRevision; }
    // The edited mark as worked out for the scene at `revision`.
    void setDirty(bool dirty, qint64 revision);
    // The fingerprint of the scene as last saved or opened; none when nothing is to compare with.
    std::optional<QByteArray> savedFingerprint() const { return m_savedFingerprint; }
    // The scene with this fingerprint, at `revision`, is what the file holds: nothing is unsaved.
    void markSaved(std::optional<QByteArray> fingerprint, qint64 revision);
    // Nothing is known to be saved: the mark is worked out again, against no fingerprint.
    void forgetSaved();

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
    qint64 m_revision = 0;
    bool m_isDirty = false;
    qint64 m_checkedRevision = 0;
    std::optional<QByteArray> m_savedFingerprint;
    QList<QUrl> m_recent;
    qint64 m_openGeneration = 0;
};

} // namespace kestrava
