#include "CharacterLimit.h"

#include "data/Characters.h"

#include <QLineEdit>
#include <algorithm>

namespace qm {

CharacterLimit::CharacterLimit(QLineEdit* edit) : QValidator(edit), m_previous(edit->text())
{
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { m_previous = text; });
}

QValidator::State CharacterLimit::validate(QString& input, int& pos) const
{
    const int characters = Characters::count(input);
    if (m_suspended || m_limit <= 0 || characters <= m_limit || characters <= Characters::count(m_previous)) {
        return Acceptable;
    }
    // The change is what lies between the text it kept in front and the text it kept behind.
    const QString& before = m_previous;
    const qsizetype shorter = std::min(before.size(), input.size());
    qsizetype front = 0;
    while (front < shorter && before.at(front) == input.at(front)) {
        ++front;
    }
    qsizetype back = 0;
    while (back < shorter - front &&
           before.at(before.size() - 1 - back) == input.at(input.size() - 1 - back)) {
        ++back;
    }
    if (front > 0 && input.at(front - 1).isHighSurrogate()) {
        --front;
    }
    if (back > 0 && input.at(input.size() - back).isLowSurrogate()) {
        --back;
    }
    const QString head = input.left(front);
    const QString tail = input.right(back);
    const int room = m_limit - Characters::count(head) - Characters::count(tail);
    const QString kept =
        room > 0 ? Characters::cut(input.mid(front, input.size() - front - back), room) : QString();
    if (kept.isEmpty() && head.size() + tail.size() == before.size()) {
        return Invalid; // nothing of it fits and nothing was taken out: the key is refused
    }
    input = head + kept + tail;
    pos = int(front + kept.size());
    return Acceptable;
}

} // namespace qm
