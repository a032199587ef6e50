// Text controls: edit fields (one line or several) and static text.
#include "platform/controls/control_qt.h"

#include "platform/events/queue.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QValidator>

#include <algorithm>
#include <optional>
#include <string>

namespace plat::controls {
namespace {

// What the text operations of controls.h need of a field.
class TextField {
public:
    // Fields work in UTF-16 units throughout. SetTextSelection and GetTextSelection convert
    // between these units and code points with UnitsBefore and CodePointsBefore.
    virtual ~TextField() = default;
    virtual QString Content() const = 0;
    virtual void Select(int start, int end) = 0; // UTF-16 units
    virtual void Selection(int* start, int* end) const = 0;
    virtual void SetLocked(bool on) = 0;
    virtual bool Locked() const = 0;
};

// Builds a kEventClassTextField event of the given kind with the view as direct object, and adds
// kParamUnconfirmedRange only when a range is given. When the view has no target, nothing is sent.
void SendTextEvent(ViewRef view, uint32_t kind, const TextRange* unconfirmed)
{
    TargetRef target = ViewTarget(view);
    if (!target)
        return;
    EventPtr e = Event::Create(kEventClassTextField, kind);
    e->Set(kParamDirectObject, kTypeView, view);
    if (unconfirmed)
        e->Set(kParamUnconfirmedRange, kTypeTextRange, *unconfirmed);
    SendEvent(*e, target);
}

// Declared ahead because EditGate keeps a LineEdit pointer while LineEdit's constructor creates
// the gate.
class LineEdit;

// Every change of a line field passes here before it is made: the field's
// handlers see the range about to be replaced and the candidate text, and
// may answer another text to insert instead.
class EditGate final : public QValidator {
public:
    // The owner is also the QValidator's parent, so the gate is deleted with its field.
    EditGate(LineEdit* owner);
    State validate(QString& input, int& pos) const override;

private:
    LineEdit* owner_;
};

// A one-line field. lastText and lastStart/lastEnd hold the text and selection that EditGate
// compares each candidate text against.
class LineEdit final : public QLineEdit, public ControlWidget, public TextField {
public:
    explicit LineEdit(const ControlSpec& spec)
    {
        // The title is set before the validator is installed, so the initial text never passes
        // through the gate.
        setText(QStr(spec.title));
        if (spec.flags & kControlFlagPassword)
            setEchoMode(QLineEdit::Password);
        setReadOnly(spec.flags & kControlFlagReadOnly);
        // Records the initial text and cursor as the base for the first edit.
        Remember();
        setValidator(new EditGate(this));
        connect(this, &QLineEdit::textEdited, [this](const QString& now) {
            // textEdited fires only for user edits. The did-change event goes out only when the
            // edited text differs from the remembered lastText.
            if (now != lastText)
                SendTextEvent(view, kEventTextDidChange, nullptr);
        });
        // Every text change, including SetTitle's, becomes the new base.
        connect(this, &QLineEdit::textChanged, [this] { Remember(); });
        // An input method moves the cursor before its text is checked: only
        // moves over the text as it stands count.
        connect(this, &QLineEdit::selectionChanged, [this] { RememberSelection(); });
        connect(this, &QLineEdit::cursorPositionChanged, [this] { RememberSelection(); });
        // Return sends kEventTextAccepted.
        connect(this, &QLineEdit::returnPressed, [this] { SendTextEvent(view, kEventTextAccepted, nullptr); });
    }
    QWidget* Widget() override { return this; }
    // While an edit is asked about, the field still holds the text before
    // it (the widget already shows the candidate).
    Text Title() const override { return TextOf(asking ? lastText : text()); }
    // programmatic makes the gate accept this setText without asking handlers. setText does not
    // emit textEdited, so the program's own change sends no did-change event.
    bool SetTitle(const Text& t) override
    {
        programmatic = true;
        setText(QStr(t));
        programmatic = false;
        Remember();
        return true;
    }
    QString Content() const override { return text(); }
    void Select(int start, int end) override
    {
        // Signals are blocked, so RememberSelection does not run here; Remember is called
        // explicitly instead.
        QSignalBlocker block(this);
        setSelection(start, end - start);
        Remember();
    }
    // With no selection, both ends report the cursor position.
    void Selection(int* start, int* end) const override
    {
        *start = hasSelectedText() ? selectionStart() : cursorPosition();
        *end = hasSelectedText() ? selectionEnd() : cursorPosition();
    }
    void SetLocked(bool on) override { setReadOnly(on); }
    bool Locked() const override { return isReadOnly(); }

    // The text and selection an edit starts from.
    void Remember()
    {
        lastText = text();
        Selection(&lastStart, &lastEnd);
    }
    // Updates the selection only while the text still equals lastText, so cursor moves made during
    // an input method's pending change do not shift the base.
    void RememberSelection()
    {
        if (text() == lastText)
            Selection(&lastStart, &lastEnd);
    }

    // The text before the edit in progress; lastStart and lastEnd are its selection in UTF-16
    // units.
    QString lastText;
    int lastStart = 0;
    int lastEnd = 0;
    bool programmatic = false;
    bool asking = false;             // an edit is being asked about
    std::optional<QString> expected; // the text a handler's answer makes

protected:
    // After the base handling, a non-empty preedit is reported as an unconfirmed range. Its
    // location counts the code points of text() before the cursor, and its length counts the
    // preedit's code points, so a surrogate pair counts as 1: a 3-unit preedit holding one non-BMP
    // character gives length 2.
    void inputMethodEvent(QInputMethodEvent* e) override
    {
        QLineEdit::inputMethodEvent(e);
        // An event with no preedit sends nothing from here.
        if (e->preeditString().isEmpty())
            return;
        const QString t = text();
        TextRange r;
        r.location = CodePointsBefore(t, cursorPosition());
        r.length = CodePointsBefore(e->preeditString(), static_cast<int>(e->preeditString().size()));
        SendTextEvent(view, kEventTextDidChange, &r);
    }
};

EditGate::EditGate(LineEdit* owner) : QValidator(owner), owner_(owner) {}

QValidator::State EditGate::validate(QString& input, int& pos) const
{
    LineEdit& f = *owner_;
    // Changes made by SetTitle are accepted unasked.
    if (f.programmatic)
        return Acceptable;
    // After a handler's answer has changed the text, the next check of exactly that text is
    // accepted without asking again. expected is cleared on that check either way.
    if (f.expected) {
        const bool applying = *f.expected == input;
        f.expected.reset();
        if (applying)
            return Acceptable;
    }
    const QString old = f.lastText;
    // Identical text needs no question.
    if (input == old)
        return Acceptable;
    // The range replaced: the selection (or the cursor) when the new text
    // is the old one with something in its place, else the part where the
    // two differ.
    int start = f.lastStart;
    // Example of the "fits" case: old "hello", selection 1..3 ("el"), input "hXlo". start 1, tail
    // 2; the prefix "h" and suffix "lo" both match, so the range is 1..3 and the candidate is "X".
    int end = f.lastEnd;
    const int tail = static_cast<int>(old.size()) - end;
    const bool fits = start <= input.size() && tail <= input.size() - start && input.left(start) == old.left(start) &&
                      input.right(tail) == old.right(tail);
    // Otherwise the range is what lies between the longest common prefix and suffix. Example: old
    // "abc", cursor 0..0, input "abXc". The prefix gives p 2 and the suffix gives s 1, so the
    // range is 2..2 and the candidate is "X".
    if (!fits) {
        int p = 0;
        while (p < old.size() && p < input.size() && old.at(p) == input.at(p))
            ++p;
        // The prefix is stepped back so it never ends between the halves of a surrogate pair.
        if (p > 0 && old.at(p - 1).isHighSurrogate())
            --p;
        // s stays below size - p, so the prefix and suffix never overlap in either string.
        int s = 0;
        while (s < old.size() - p && s < input.size() - p &&
               old.at(old.size() - 1 - s) == input.at(input.size() - 1 - s))
            ++s;
        // The suffix is likewise stepped back so it never starts on a low surrogate.
        if (s > 0 && old.at(old.size() - s).isLowSurrogate())
            --s;
        start = p;
        end = static_cast<int>(old.size()) - s;
    }
    // tailNow counts the old text's units after the range; the candidate is what input holds
    // between the prefix and that tail.
    const int tailNow = static_cast<int>(old.size()) - end;
    const QString candidate = input.mid(start, input.size() - start - tailNow);

    TargetRef target = ViewTarget(f.view);
    // A field with no target takes the edit as proposed.
    if (!target)
        return Acceptable;
    EventPtr e = Event::Create(kEventClassTextField, kEventTextShouldChangeInRange);
    e->Set(kParamDirectObject, kTypeView, f.view);
    TextRange range;
    // The range is sent in code points of the old text; the candidate is sent as UTF-32.
    range.location = CodePointsBefore(old, start);
    range.length = CodePointsBefore(old, end) - range.location;
    e->Set(kParamTextRange, kTypeTextRange, range);
    const QList<uint> units = candidate.toUcs4();
    std::u32string cand(units.begin(), units.end());
    e->SetParam(kParamText, kTypeUTF32, cand.data(), cand.size() * sizeof(char32_t));
    // While handlers run, Title reports lastText even though the widget already shows the
    // candidate.
    f.asking = true;
    const Status answered = SendEvent(*e, target);
    f.asking = false;
    // Any status other than kNoErr lets the edit through unchanged.
    if (answered != kNoErr)
        return Acceptable;
    // Taken: the handler's answer goes in instead (nothing without one).
    size_t bytes = 0;
    std::u32string answer;
    // The size is queried first, then the bytes. If the reply is absent or empty, the replacement
    // is empty and the range is simply removed: old "hello" with range 1..3 becomes "hlo".
    if (e->GetParamBytes(kParamReplacementText, kTypeUTF32, nullptr, 0, &bytes) == kNoErr && bytes) {
        answer.resize(bytes / sizeof(char32_t));
        e->GetParamBytes(kParamReplacementText, kTypeUTF32, answer.data(), answer.size() * sizeof(char32_t));
    }
    const QString replacement = QString::fromUcs4(answer.data(), static_cast<qsizetype>(answer.size()));
    const QString proposed = input;
    // The result is rebuilt from the old text, and the cursor goes after the replacement. An
    // answer of "EE" for range 1..3 of "hello" gives "hEElo" with pos 3.
    input = old.left(start) + replacement + old.mid(end);
    pos = start + static_cast<int>(replacement.size());
    // expected is set only when the answer differs from what the widget proposed.
    if (input != proposed)
        f.expected = input;
    return Acceptable;
}

// A multi-line field with no gate. Every textChanged, including the one from SetTitle's
// setPlainText, sends a did-change event.
class PlainText final : public QPlainTextEdit, public ControlWidget, public TextField {
public:
    explicit PlainText(const ControlSpec& spec)
    {
        setPlainText(QStr(spec.title));
        setReadOnly(spec.flags & kControlFlagReadOnly);
        connect(this, &QPlainTextEdit::textChanged, [this] { SendTextEvent(view, kEventTextDidChange, nullptr); });
    }
    QWidget* Widget() override { return this; }
    Text Title() const override { return TextOf(toPlainText()); }
    bool SetTitle(const Text& t) override
    {
        setPlainText(QStr(t));
        return true;
    }
    QString Content() const override { return toPlainText(); }
    void Select(int start, int end) override
    {
        QSignalBlocker block(this);
        // The anchor goes at start and the cursor at end, so the selection runs from start to end.
        QTextCursor c = textCursor();
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        setTextCursor(c);
    }
    void Selection(int* start, int* end) const override
    {
        *start = textCursor().selectionStart();
        *end = textCursor().selectionEnd();
    }
    void SetLocked(bool on) override { setReadOnly(on); }
    bool Locked() const override { return isReadOnly(); }
};

// A plain-text label that wraps and sits at the top left. Its top margin is managed by FitAccents.
class StaticText final : public QLabel, public ControlWidget {
public:
    explicit StaticText(const ControlSpec& spec)
    {
        setText(QStr(spec.title));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        FitAccents();
    }
    QWidget* Widget() override { return this; }
    Text Title() const override { return TextOf(text()); }
    bool SetTitle(const Text& t) override
    {
        setText(QStr(t));
        FitAccents();
        return true;
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QLabel::resizeEvent(e);
        FitAccents();
    }
    void changeEvent(QEvent* e) override
    {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::FontChange)
            FitAccents();
    }

private:
    // The text starts at the frame's top, as the layouts expect, but the
    // marks on capitals ("Ü", "Å") can rise above the font's ascent and
    // would be cut off there: texts move down as far as such marks rise in
    // their font, where the frame has the room below the text. Every text
    // moves alike, whatever its letters, so that texts side by side keep
    // one baseline.
    void FitAccents()
    {
        const QFontMetrics fm(font());
        const QString t = text();
        // rise is how far the tight top of the accented capitals lies above the ascent. A tight
        // top of -14 with an ascent of 12 gives 2. Empty text gets 0.
        int rise = t.isEmpty() ? 0 : -fm.tightBoundingRect(QStringLiteral(u"\u00C5\u00C4\u00DC\u00C9")).top() - fm.ascent();
        if (rise > 0) {
            // needed is the height of the wrapped text at the current width (at least 1). rise is
            // cut to the room left below it: with a height of 20 and needed 19, rise is at most 1.
            // A negative result becomes 0.
            const int needed = fm.boundingRect(QRect(0, 0, std::max(1, width()), 1 << 20), Qt::TextWordWrap, t).height();
            rise = std::min(rise, height() - needed);
        }
        rise = std::max(0, rise);
        // The margin is set only when it differs from the current one.
        if (contentsMargins().top() != rise)
            setContentsMargins(0, rise, 0, 0);
    }
};

// Null for stale views and for controls that are neither LineEdit nor PlainText, StaticText
// included.
TextField* FieldOf(ViewRef view)
{
    return dynamic_cast<TextField*>(ControlOf(view));
}

} // namespace

ControlWidget* CreateTextControl(const ControlSpec& spec)
{
    switch (spec.kind) {
    case kControlKindEditUnicodeText:
    case kControlKindEditText:
        // Both edit kinds give a PlainText when kControlFlagMultiline is set and a LineEdit
        // otherwise; any other kind gives nullptr.
        if (spec.flags & kControlFlagMultiline)
            return new PlainText(spec);
        return new LineEdit(spec);
    case kControlKindStaticText:
        return new StaticText(spec);
    default:
        return nullptr;
    }
}

} // namespace plat::controls

namespace plat {

using namespace controls;

Status SetTextSelection(ViewRef view, int32_t start, int32_t end)
{
    TextField* f = FieldOf(view);
    // A view that still exists but is not a text field gives kErrBadArgument; a gone view gives
    // kErrTargetGone.
    if (!f)
        return bridge::GetViewRec(view) ? kErrBadArgument : kErrTargetGone;
    const QString t = f->Content();
    // A negative start becomes 0, and an end before start becomes start. start 5 with end 2
    // selects nothing at code point 5. Both are converted to UTF-16 units of the current content.
    const int s = UnitsBefore(t, std::max(0, start));
    const int e = UnitsBefore(t, std::max(start, end));
    f->Select(s, e);
    return kNoErr;
}

Status GetTextSelection(ViewRef view, int32_t* start, int32_t* end)
{
    TextField* f = FieldOf(view);
    if (!f)
        return bridge::GetViewRec(view) ? kErrBadArgument : kErrTargetGone;
    int s = 0;
    int e = 0;
    // The field reports UTF-16 units, converted here to code points; a null start or end pointer
    // is skipped.
    f->Selection(&s, &e);
    const QString t = f->Content();
    if (start)
        *start = CodePointsBefore(t, s);
    if (end)
        *end = CodePointsBefore(t, e);
    return kNoErr;
}

Status SetTextReadOnly(ViewRef view, bool on)
{
    TextField* f = FieldOf(view);
    if (!f)
        return bridge::GetViewRec(view) ? kErrBadArgument : kErrTargetGone;
    f->SetLocked(on);
    return kNoErr;
}

bool IsTextReadOnly(ViewRef view)
{
    TextField* f = FieldOf(view);
    // False for stale views and for views that are not text fields.
    return f && f->Locked();
}

Status SimulateInputMethod(ViewRef view, const std::u32string& preedit, const std::u32string& commit)
{
    ControlWidget* c = ControlOf(view);
    if (!c || !FieldOf(view))
        return c || !bridge::GetViewRec(view) ? kErrTargetGone : kErrBadArgument;
    QWidget* w = c->Widget();
    const QString pre = QString::fromUcs4(preedit.data(), static_cast<qsizetype>(preedit.size()));
    QList<QInputMethodEvent::Attribute> attrs;
    // The composing event carries the preedit with a visible cursor at its end.
    attrs << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, static_cast<int>(pre.size()), 1, QVariant());
    QInputMethodEvent composing(pre, attrs);
    QCoreApplication::sendEvent(w, &composing);
    // Handlers of the composing event may have let the view go, so this is checked before the
    // commit is sent.
    if (!ViewTarget(view))
        return kErrTargetGone;
    QInputMethodEvent done(QString(), {});
    done.setCommitString(QString::fromUcs4(commit.data(), static_cast<qsizetype>(commit.size())));
    QCoreApplication::sendEvent(w, &done);
    return kNoErr;
}

} // namespace plat
