// A read-only value in a property row: one line, cut in the middle when too long, selectable so
// the whole value can be copied.
#pragma once

#include <QWidget>

class QLineEdit;

namespace kestrava {

class InfoRow : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString label;
        QString value;
    };

    explicit InfoRow(Params params, QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString value() const { return m_value; }
    // The text as it shows now: elided while the field is not being selected from.
    QLineEdit* field() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showValue();

    QString m_value;
    QLineEdit* const m_field;
};

} // namespace kestrava
