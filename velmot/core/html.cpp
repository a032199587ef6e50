/*
 * Turns HTML text in code page 1252 into plain text and pieces: it decodes a fixed set of
 * entities, strips comments and tags, collects tags into a list, reads one attribute from a tag,
 * folds white space, and dumps tables row by row. The anonymous helpers match ASCII without regard
 * to case. TAGSCANNER finds where a tag ends while honouring quotes, and both UnTag and HtmlToText
 * use it. Most routines call ReplaceSpecialCharacters last, so entities are decoded only after
 * tags are gone, and a decoded "&lt;" can no longer start a tag. PureTables runs KillTags and then
 * Unspace on each table row.
 */
#include "velmot/core/html.h"

#include "velmot/core/logit.h"
#include "velmot/core/stringarray.h"
#include "velmot/core/wstring.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One entity spelling and the single byte it becomes. The spelling is compared byte for byte, so
// "&AMP;" is left as it is.
struct ENTITY {
    std::string_view name;
    char text;
};

// At any one position at most one entity can match, except "&nbsp;" and
// its short form, so the longer form comes first.
constexpr ENTITY kEntities[] = {
    {"&auml;", '\xE4'}, {"&ouml;", '\xF6'}, {"&uuml;", '\xFC'}, {"&Auml;", '\xC4'},
    {"&Ouml;", '\xD6'}, {"&Uuml;", '\xDC'}, {"&szlig;", '\xDF'}, {"&nbsp;", ' '},
    {"&nbsp", ' '},     {"&#196;", '\xC4'}, {"&#214;", '\xD6'}, {"&#220;", '\xDC'},
    {"&#223;", '\xDF'}, {"&#228;", '\xE4'}, {"&#246;", '\xF6'}, {"&#252;", '\xFC'},
    {"&amp;", '&'},     {"&gt;", '>'},      {"&lt;", '<'},      {"&quot;", '"'},
};

// These are the six characters of isspace in the C locale, tested without any locale and without
// the sign problem of a plain char.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Letters of code page 1252 beyond ASCII count as letters, so that German
// words keep their separating blank when white space is folded.
bool IsLetter1252(char c)
{
    // The cast makes bytes above 0x7F compare as 128 to 255 rather than as negative values.
    auto u = static_cast<unsigned char>(c);
    if (IsAsciiLetter(c))
        return true;
    if (u == 0x83 || u == 0x8A || u == 0x8C || u == 0x8E || u == 0x9A || u == 0x9C || u == 0x9E || u == 0x9F)
        return true;
    return u >= 0xC0 && u != 0xD7 && u != 0xF7;
}

bool IsAlnum1252(char c)
{
    return IsDigit(c) || IsLetter1252(c);
}

// Only A to Z are folded, so the upper and lower forms of a code page 1252 letter never compare
// equal in HtmlStartsWith.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares without regard to ASCII case. A text shorter than the prefix never matches, and an
// empty prefix always matches.
bool HtmlStartsWith(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i]))
            return false;
    }
    return true;
}

// Tries every start from `from` onward, one position at a time. An empty needle, or a start too
// close to the end for the needle to fit, gives npos.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from)
{
    if (needle.empty() || text.size() < needle.size())
        return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (HtmlStartsWith(text.substr(i), needle))
            return i;
    }
    return std::string_view::npos;
}

// The view points into the STRING's buffer, so it stays valid only while that STRING is unchanged.
// The member functions build a separate `out` and assign it to the input only after the scan is
// done.
std::string_view View(STRING const& s)
{
    return std::string_view(s.Buf(), static_cast<size_t>(s.Length()));
}

// If NULLCHECK yields null, the caller works on an empty string instead.
char const* Input(char const* html, char const* where)
{
    char const* p = BINARY::NULLCHECK(html, where);
    return p ? p : "";
}

STRING EmptyText()
{
    STRING s;
    s.Make(0);
    return s;
}

// Reads tags with quoted parts: inside a tag a single or double quote opens a
// part that only the same quote closes, and ">" ends the tag only outside it.
class TAGSCANNER {
public:
    // Feeds one character of a tag (after its "<"); true when it ended it.
    bool Feed(char c)
    {
        // Every character is kept, including quotes and the final ">", so Tag() returns the whole
        // tag. For example, `<a title="x>y">` ends only at its last ">".
        tag.push_back(c);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return true;
        }
        return false;
    }
    // Call this for each new tag. The "<" that started the tag is stored first.
    void Start()
    {
        tag.assign(1, '<');
        quote = 0;
    }
    std::string const& Tag() const { return tag; }

private:
    std::string tag;
    // Holds 0 outside a quoted part and the opening quote character inside one.
    char quote = 0;
};

void AppendTag(STRINGARRAY& tags, std::string const& tag)
{
    STRING item;
    item.Make(static_cast<int32_t>(tag.size()), tag.data());
    tags.AppendItem(item);
}

} // namespace

void HTML::ReplaceSpecialCharacters(STRING& text)
{
    std::string_view in = View(text);
    // Without any "&" nothing could match, and the text is left untouched.
    if (in.find('&') == std::string_view::npos)
        return;
    STRING out;
    out.Make(0);
    size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        if (c == '&') {
            // At each "&" the table entries are tried in order, and the first one that matches
            // wins. An "&" that starts no known entity is copied literally.
            ENTITY const* hit = nullptr;
            for (ENTITY const& e : kEntities) {
                // substr shortens the slice near the end of the text, so a cut-off entity does not
                // match.
                if (in.substr(i, e.name.size()) == e.name) {
                    hit = &e;
                    break;
                }
            }
            if (hit) {
                out.Append(hit->text);
                // Scanning goes on after the entity, and the output is never scanned again. So
                // "&amp;lt;" becomes "&lt;", not "<".
                i += hit->name.size();
                continue;
            }
        }
        out.Append(c);
        ++i;
    }
    // `out` was built fresh, so it gets the input's code page before it replaces the input.
    out.CodePage = text.CodePage;
    text = out;
}

void HTML::KillTags(STRING& text, char replacement)
{
    // A replacement of 0 or 0xFF drops each tag without trace. Any other value marks each tag with
    // one copy of itself: "a<b>c" with ' ' gives "a c".
    bool const replace = replacement != 0 && replacement != '\xFF';
    std::string_view in = View(text);
    STRING out;
    out.Make(0);
    bool inTag = false;
    bool inQuote = false;
    for (char c : in) {
        if (inTag) {
            // Inside a tag only double quotes open and close a quoted part, so a ">" between
            // double quotes does not end the tag. A tag that is never closed swallows the rest of
            // the text.
            if (c == '"')
                inQuote = !inQuote;
            else if (c == '>' && !inQuote)
                inTag = false;
        } else if (c == '<') {
            inTag = true;
            inQuote = false;
            if (replace)
                out.Append(replacement);
        } else if (c != '>') {
            out.Append(c);
        }
    }
    out.CodePage = text.CodePage;
    text = out;
    // Entities are decoded only after the tags are gone.
    ReplaceSpecialCharacters(text);
}

STRING HTML::UnComment(char const* html)
{
    std::string_view in(Input(html, "HTML::UnComment"));
    STRING out = EmptyText();
    size_t pos = 0;
    while (pos < in.size()) {
        // Text between comments is copied. For example, "a<!--x-->b" gives "ab".
        size_t open = in.find("<!--", pos);
        size_t stop = open == std::string_view::npos ? in.size() : open;
        out.Append(in.data() + pos, static_cast<int32_t>(stop - pos));
        if (open == std::string_view::npos)
            break;
        // The search for the end starts after "<!--", so in "<!-->" the dashes of the opener
        // cannot also close the comment.
        size_t close = in.find("-->", open + 4);
        if (close == std::string_view::npos)
            break; // an unclosed comment hides the rest of the text
        pos = close + 3;
    }
    return out;
}

// The same steps as the narrow version, done on a std::wstring.
WSTRING HTML::UnComment(wchar_t const* html)
{
    wchar_t const* checked = BINARY::NULLCHECK(html, "HTML::UnComment");
    std::wstring_view in(checked ? checked : L"");
    std::wstring out;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t open = in.find(L"<!--", pos);
        // With npos the substring runs to the end, so the tail after the last comment is copied.
        out.append(in.substr(pos, open == std::wstring_view::npos ? std::wstring_view::npos : open - pos));
        if (open == std::wstring_view::npos)
            break;
        size_t close = in.find(L"-->", open + 4);
        if (close == std::wstring_view::npos)
            break;
        pos = close + 3;
    }
    return WSTRING(out.c_str(), static_cast<int>(out.size()));
}

// Text outside tags goes to `text`, and each complete tag is appended to `tags`, which is not
// cleared first. A tag still open at the end of the input goes to neither.
void HTML::UnTag(char const* html, STRING& text, STRINGARRAY& tags)
{
    std::string_view in(Input(html, "HTML::UnTag"));
    STRING out = EmptyText();
    TAGSCANNER scanner;
    bool inTag = false;
    for (char c : in) {
        if (inTag) {
            if (scanner.Feed(c)) {
                AppendTag(tags, scanner.Tag());
                inTag = false;
            }
        } else if (c == '<') {
            scanner.Start();
            inTag = true;
        } else {
            out.Append(c);
        }
    }
    // Entities are decoded in the plain text only. The collected tags keep their raw spelling.
    ReplaceSpecialCharacters(out);
    text = out;
}

STRING HTML::GetTagOption(char const* tag, char const* option)
{
    std::string_view t(Input(tag, "HTML::GetTagOption tag"));
    std::string_view name(Input(option, "HTML::GetTagOption option"));
    STRING value = EmptyText();
    // Removes one outer "<" and one outer ">", so either a whole tag or just its inside is
    // accepted.
    if (!t.empty() && t.front() == '<')
        t.remove_prefix(1);
    if (!t.empty() && t.back() == '>')
        t.remove_suffix(1);
    size_t pos = 0;
    for (;;) {
        size_t at = FindNoCase(t, name, pos);
        if (at == std::string_view::npos)
            return value;
        size_t after = at + name.size();
        // Only a whole word names the attribute: "alt" is not found in "alter".
        if ((at > 0 && IsAsciiLetter(t[at - 1])) || (after < t.size() && IsAsciiLetter(t[after]))) {
            pos = at + 1;
            continue;
        }
        size_t p = after;
        while (p < t.size() && IsSpace(t[p]))
            ++p;
        // Blanks around one optional "=" are skipped. Example: `<img src=a.png alt="big cat">`
        // with "alt" gives "big cat".
        if (p < t.size() && t[p] == '=')
            ++p;
        while (p < t.size() && IsSpace(t[p]))
            ++p;
        size_t end;
        if (p < t.size() && (t[p] == '"' || t[p] == '\'')) {
            char quote = t[p++];
            end = t.find(quote, p);
        } else {
            end = t.find(' ', p);
        }
        if (end == std::string_view::npos)
            end = t.size();
        value.Append(t.data() + p, static_cast<int32_t>(end - p));
        return value;
    }
}

void HTML::Unspace(STRING& text)
{
    // Blanks and tabs are trimmed at both ends. Then each inner run of white space either becomes
    // one blank or disappears: "a  \n b" gives "a b", and "x = 1" gives "x=1".
    text.Trim('B', " \t");
    std::string_view in = View(text);
    STRING out;
    out.Make(0);
    size_t i = 0;
    while (i < in.size()) {
        if (!IsSpace(in[i])) {
            out.Append(in[i++]);
            continue;
        }
        size_t j = i;
        while (j < in.size() && IsSpace(in[j]))
            ++j;
        // `left` and `right` are the characters that border the run of white space, or 0 at an
        // edge.
        char left = i > 0 ? in[i - 1] : 0;
        char right = j < in.size() ? in[j] : 0;
        // One blank survives between two words or numbers, and between a
        // number and a following sign ("5 -3" is not "5-3").
        if ((IsAlnum1252(left) && IsAlnum1252(right)) || (IsDigit(left) && (right == '+' || right == '-')))
            out.Append(' ');
        i = j;
    }
    out.CodePage = text.CodePage;
    text = out;
    // Trimming again removes a blank that now stands at an edge.
    text.Trim('B', " \t");
}

// Tags are collected as UnTag does, but some of them turn into layout. The tag start is matched
// without regard to case, so "<BR>" matches and "<tr class=x>" counts as a row.
void HTML::HtmlToText(char const* html, STRING& text, STRINGARRAY& tags, bool images)
{
    std::string_view in(Input(html, "HTML::HtmlToText"));
    STRING out = EmptyText();
    TAGSCANNER scanner;
    bool inTag = false;
    // This starts false, so a leading run of white space still gives one blank.
    bool swallow = false; // white space is dropped until the next other character
    for (char c : in) {
        if (inTag) {
            if (!scanner.Feed(c))
                continue;
            inTag = false;
            std::string const& tag = scanner.Tag();
            AppendTag(tags, tag);
            if (HtmlStartsWith(tag, "<br>")) {
                out.Append('\n');
                swallow = true;
            } else if (HtmlStartsWith(tag, "<p>")) {
                out.Append("\n\n", 2);
                swallow = true;
            } else if (HtmlStartsWith(tag, "<tr")) {
                out.Append('\n');
                swallow = true;
            } else if (images && HtmlStartsWith(tag, "<img")) {
                // With `images` set, a picture shows as "[image=" + its alt text + "]", or as
                // "[image]" when the alt text is empty.
                STRING alt = GetTagOption(tag.c_str(), "alt");
                if (alt.Length() > 0) {
                    out.Append("[image=", 7);
                    out.Append(alt.Buf(), alt.Length());
                    out.Append(']');
                } else {
                    out.Append("[image]", 7);
                }
                swallow = false;
            } else if (HtmlStartsWith(tag, "<li>")) {
                out.Append("\n*", 2);
                swallow = false;
            } else if (HtmlStartsWith(tag, "</ul>") || HtmlStartsWith(tag, "</title>")) {
                out.Append("\n\n", 2);
                swallow = true;
            }
        } else if (c == '<') {
            scanner.Start();
            inTag = true;
        } else if (!IsSpace(c)) {
            out.Append(c);
            swallow = false;
        } else if (c == '\r') {
            // dropped
        } else if (!swallow) {
            out.Append(' ');
            swallow = true;
        }
    }
    // Break lines at the first blank more than 76 characters into a line.
    int32_t lineStart = 0;
    // This counts characters before entities are decoded. With a line starting at 0, a blank at
    // index 80 gives 80 - 0 > 76 and becomes a line break, while blanks up to index 76 stay.
    for (int32_t i = 0; i < out.Length(); ++i) {
        char& c = out.Buffer[i];
        if (c == '\n') {
            lineStart = i + 1;
        } else if (c == ' ' && i - lineStart > 76) {
            c = '\n';
            lineStart = i + 1;
        }
    }
    // Decoding comes last, so "&lt;" in the text can no longer look like a tag.
    ReplaceSpecialCharacters(out);
    text = out;
}

STRING HTML::PureTables(STRING const& html)
{
    std::string_view page = View(html);
    STRING result = EmptyText();
    // One pass over the page. `out` receives the page as it is read, and
    // every "<table" notes where its table starts in `out`. A "</table>"
    // closes the last table still open, the innermost one: it is dumped and
    // replaced in `out` by its placeholder, so that an enclosing table shows
    // where it was. Tables are thus numbered in the order they close, as by
    // taking the first "</table>" after the first "<table" again and again;
    // a "</table>" with no open table before it is only text, and the dump
    // ends where no "</table>" follows.
    static constexpr std::string_view kOpen = "<table";
    static constexpr std::string_view kClose = "</table>";
    std::string out;
    std::vector<size_t> open;
    size_t at = 0;
    size_t nextOpen = FindNoCase(page, kOpen, 0);
    size_t nextClose = FindNoCase(page, kClose, 0);
    // A missing "<table" is npos, which compares greater than any close. So once no open remains,
    // each "</table>" closes an open table.
    for (int table = 0; nextClose != std::string::npos;) {
        if (nextOpen < nextClose) {
            out.append(page, at, nextOpen - at);
            open.push_back(out.size());
            at = nextOpen;
            nextOpen = FindNoCase(page, kOpen, nextOpen + kOpen.size());
            continue;
        }
        if (open.empty()) {
            nextClose = FindNoCase(page, kClose, nextClose + kClose.size());
            continue;
        }
        out.append(page, at, nextClose - at);
        at = nextClose + kClose.size();
        // `body` runs from the table's "<table" to its "</table>", with nested tables already
        // replaced by placeholders.
        std::string body = out.substr(open.back());
        body.append(page, nextClose, kClose.size());
        // A row is output only when another "<tr" follows it. The dummy gives the last real row
        // its end, and the dummy itself is never output.
        body += "<tr>dummy";
        // The table is cut out of `out` and replaced by its numbered placeholder, so an enclosing
        // table's cell reads "{{SUBTABLE0}}", for example.
        out.resize(open.back());
        open.pop_back();
        out += "{{SUBTABLE" + std::to_string(table) + "}}";
        nextClose = FindNoCase(page, kClose, at);

        result.FormatAppend("<<TABLE%d>>\n", table);
        size_t row = FindNoCase(body, "<tr", 0);
        // Each row runs from one "<tr" to the next. Text before the first "<tr", such as the
        // "<table" tag, is not output.
        for (int rowNo = 0; row != std::string::npos; ++rowNo) {
            size_t next = FindNoCase(body, "<tr", row + 3);
            if (next == std::string::npos)
                break;
            STRING cells;
            cells.Make(static_cast<int32_t>(next - row), body.data() + row);
            // Each cell gains a leading "|" that outlives KillTags. For example,
            // `<tr><td>1</td><td>2</td>` becomes " | 1 | 2 " and then, after Unspace, "|1|2".
            cells.Replace("<td", "|<xx", false);
            cells.RemoveChars("\r");
            // Line ends become blanks before the tags are removed, so Unspace sees one flat line.
            cells.Replace("\n", " ", true);
            KillTags(cells, ' ');
            Unspace(cells);
            result.FormatAppend("<<ROW%d>>", rowNo);
            result.Append(cells.Buf(), cells.Length());
            result.Append('\n');
            row = next;
        }
        ++table;
    }
    return result;
}
