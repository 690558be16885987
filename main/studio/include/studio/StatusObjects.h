// Two values that change while the viewport draws, each observed by one view apart from the
// model: whether the view still matches the current shot, and the viewport's status line.
#pragma once

#include <QObject>
#include <QString>

namespace kestrava {

class ShotStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool modified READ modified NOTIFY modifiedChanged)
public:
    using QObject::QObject;
    bool modified() const { return m_modified; }
    // Written by StudioModel::refreshShotStatus only.
    void setModified(bool modified);

Q_SIGNALS:
    void modifiedChanged(bool modified);

private:
    bool m_modified = false;
};

class ViewportStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
public:
    using QObject::QObject;
    QString text() const { return m_text; }
    // Written through StudioModel::setViewportStatus, which skips an unchanged text.
    void setText(const QString& text);

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    QString m_text;
};

} // namespace kestrava
