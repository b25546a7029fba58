#pragma once

#include <QString>
#include <QValidator>

class QLineEdit;

namespace qm {

// Holds a line edit to a number of characters, counted as a string field counts them
// (Characters::count). QLineEdit's own maximum length counts UTF-16 units and cuts a pasted or
// typed text wherever that count runs out: in the middle of an emoji, or between a letter and
// its accent. This cuts what came in instead, at the end of a whole character, keeping the text
// before and after it; an insertion of which nothing fits is refused as a whole (a change that
// also replaced some of the text keeps that part), and one that does not make the text longer
// is always let through.
class CharacterLimit : public QValidator
{
    Q_OBJECT

public:
    explicit CharacterLimit(QLineEdit* edit);

    int limit() const { return m_limit; }
    void setLimit(int characters) { m_limit = characters; } // 0: no limit

    // While suspended (the edit shows its field's value) any text is taken as it is.
    void setSuspended(bool suspended) { m_suspended = suspended; }

    State validate(QString& input, int& pos) const override;

private:
    QString m_previous; // the edit's text before the change being validated
    int m_limit = 0;
    bool m_suspended = false;
};

} // namespace qm
