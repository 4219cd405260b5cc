/*
 * Keeps the forms of the shown page as a model and draws their controls into the laid-out text. A
 * layout runs between form_fields_begin and form_fields_end. The first one for a page generation
 * records each control as its tag is met; later ones only count controls, so that a tag finds its
 * recorded field by position and shows what was typed into it. Selects and textareas take the text
 * inside them through field_text and are drawn at their end. Keys use the same indexes: field_key
 * changes a value, and field_press turns a button into a URL to fetch.
 */
#include "form_fields.h"

#include "fetch.h"
#include "forms.h"
#include "layout.h"
#include "links.h"
#include "messages.h"
#include "page.h"

#include "QrelTag.h"
#include "QrelUtil.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <strings.h>

// Labels for buttons whose value is empty. They are only drawn: the model keeps the empty value,
// and that is what is sent.
static const char default_submit[] = "Submit";
static const char default_reset[] = "Reset";

namespace {

form_set model;
unsigned known_generation = ~0u; // the page whose fields are recorded
unsigned changes = 0;
int fields_laid = 0; // controls met by this layout
int forms_laid = 0;  // and forms
int form_now = -1;   // the form open; -1: none
int select_now = -1; // the select open, drawn at its end
int option_now = -1; // its option open
int textarea_now = -1;
bool textarea_fresh = false; // a line feed right after <textarea> is not its text
bool button_open = false;

// The page of keys stands in front of the page without taking its fields:
// they are set aside with a digest of the page they belong to, and come back
// with it, values typed included.
struct set_aside {
    form_set set;
    size_t page = 0;
    bool held = false;
} behind_help;
size_t model_page = 0; // the digest of the page `model` was recorded from

// True during the first layout of a page generation, until form_fields_end notes it. The code
// filling the model asks this first, so that later layouts do not add controls twice.
bool recording(void) { return known_generation != page_generation(); }

// The URL is mixed in so that the same bytes under two URLs normally differ. The generation cannot
// serve here, as coming back from the page of keys gives a new one.
size_t page_digest(void) {
    const page& p = page_now();
    size_t bytes = std::hash<std::string_view>{}(std::string_view(p.databuf.data(), p.databuf.size()));
    return bytes ^ (std::hash<std::string>{}(p.url) * 31);
}

// An attribute's value, "" when absent; *had says whether it was there.
std::string attr_of(char* attr, const char* name, bool* had = nullptr) {
    char* v = Qrel_Tag_Attr(attr, name);
    if (had) *had = v != nullptr;
    std::string s = v ? v : "";
    free(v);
    return s;
}

bool has_attr(char* attr, const char* name) {
    bool had = false;
    attr_of(attr, name, &had);
    return had;
}

// A width in columns, from 1 to FIELD_COLUMNS_MAX. A missing, non-numeric, zero or negative value
// gives FIELD_COLUMNS: "0" gives 20, while "500" gives 200.
int size_of(char* attr, const char* name) {
    std::string v = attr_of(attr, name);
    long n = strtol(v.c_str(), nullptr, 10);
    if (n < 1) return FIELD_COLUMNS;
    return n > FIELD_COLUMNS_MAX ? FIELD_COLUMNS_MAX : (int)n;
}

// A control's common attributes.
form_field field_of(char* attr, field_kind kind) {
    form_field f;
    // -1 outside a form: such a control is still recorded and drawn, but form_submit refuses to
    // send from it.
    f.form = form_now;
    f.kind = kind;
    f.name = attr_of(attr, "name");
    f.disabled = has_attr(attr, "disabled");
    f.readonly = has_attr(attr, "readonly");
    f.formaction = attr_of(attr, "formaction", &f.has_formaction);
    f.formmethod = attr_of(attr, "formmethod", &f.has_formmethod);
    f.formenctype = attr_of(attr, "formenctype", &f.has_formenctype);
    return f;
}

// The next control of this layout: recorded when the page is new; its index.
int items = 0; // controls and options recorded of this page

// -1: past FORM_ITEMS_MAX, left out.
int next_field(form_field f) {
    // Once items reaches the cap no later control is recorded, so the recorded ones are the first
    // of the page, and counting gives them the same indexes at every layout. Options use up the
    // cap too.
    if (recording()) {
        if (items >= FORM_ITEMS_MAX) return -1;
        ++items;
        form_add_field(model, std::move(f));
    }
    if ((size_t)fields_laid >= model.fields.size()) return -1;
    return fields_laid++;
}

bool utf8_lead(unsigned char c) { return (c & 0xC0) != 0x80; }

// `v` cut to `cols` characters and padded with "_" to them.
std::string fitted(const std::string& v, int cols, bool pad) {
    std::string out;
    int n = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        // Stops at the lead byte of the first character too many, so the one before keeps all its
        // bytes.
        if (utf8_lead((unsigned char)v[i]) && n++ == cols) break;
        out.push_back(v[i]);
    }
    // After a cut n is cols + 1, and the padding count below would be negative. "abcdef" in 5
    // columns ends with n at 6; "abc" is padded to "abc__".
    if (n > cols) n = cols;
    if (pad) out.append((size_t)(cols - n), '_');
    return out;
}

std::string stars(const std::string& v) {
    std::string out;
    for (char c : v)
        if (utf8_lead((unsigned char)c)) out.push_back('*');
    return out;
}

// A textarea's first line, and "..." when there is more.
std::string textarea_shown(const form_field& f) {
    size_t cut = f.value.find_first_of("\r\n");
    std::string first = f.value.substr(0, cut);
    std::string shown = fitted(first, f.size, false);
    bool more = cut != std::string::npos || shown.size() < first.size();
    return shown + (more ? "..." : "");
}

std::string box_of(const form_field& f) {
    switch (f.kind) {
    case FIELD_TEXT:
        return "[" + fitted(f.value, f.size, true) + "]";
    case FIELD_PASSWORD:
        return "[" + fitted(stars(f.value), f.size, true) + "]";
    case FIELD_CHECKBOX:
        return f.checked ? "[x]" : "[ ]";
    case FIELD_RADIO:
        return f.checked ? "(*)" : "( )";
    case FIELD_SELECT: {
        std::string chosen;
        // Only the first selected option is shown, even when a multiple select has several; with
        // none the box reads "[ v]".
        for (const form_option& o : f.options)
            if (o.selected) {
                chosen = o.text;
                break;
            }
        return "[" + fitted(chosen, FIELD_COLUMNS_MAX, false) + " v]";
    }
    case FIELD_TEXTAREA:
        return "[" + textarea_shown(f) + "]";
    case FIELD_SUBMIT:
    case FIELD_IMAGE:
        return "[" + (f.value.empty() ? std::string(default_submit) : f.value) + "]";
    case FIELD_RESET:
        return "[" + (f.value.empty() ? std::string(default_reset) : f.value) + "]";
    case FIELD_BUTTON:
        return "[" + f.value + "]";
    case FIELD_FILE:
        return "[file]";
    case FIELD_HIDDEN:
        break;
    }
    return "";
}

// Drawn as ours, not the page's text: a field's value changes, the marks
// that find a row again in another layout must not.
// Its blanks are no-break spaces, so that a field is never cut across rows.
void lay_ours(const std::string& s) {
    std::string whole;
    for (char c : s) {
        if (c == ' ' || c == '\t')
            whole += "\xc2\xa0";
        else
            whole.push_back(c);
    }
    int was = layout_style();
    layout_set_style(0);
    layout_counting(false);
    lay_string(whole.c_str());
    layout_counting(true);
    layout_set_style(was);
}

void draw(int i, bool box) {
    // next_field gives -1 for a control past the cap, and nothing is drawn for it. A hidden field
    // keeps its index but is not numbered.
    if (i < 0 || (size_t)i >= model.fields.size()) return;
    const form_field& f = model.fields[(size_t)i];
    if (f.kind == FIELD_HIDDEN) return;
    link_number_field(i);
    if (box) lay_ours(box_of(f));
}

// Run where a form or another control starts, so that a missing end tag does not leave a select or
// textarea taking the rest of the page. The option goes first, because closing it needs
// select_now.
void close_open_controls(void) {
    field_option_close();
    if (select_now >= 0) field_select_close();
    if (textarea_now >= 0) field_textarea_close();
}

// Strip and collapse white space, as an option's text is shown and sent.
std::string collapsed(const std::string& s) {
    std::string out;
    for (char c : s) {
        bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
        if (white && (out.empty() || out.back() == ' ')) continue;
        out.push_back(white ? ' ' : c);
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

} // namespace

void form_fields_begin(void) {
    // Every layout counts from 0 again, even one that records nothing, since these counters tie a
    // tag to its recorded field.
    fields_laid = forms_laid = 0;
    form_now = select_now = option_now = textarea_now = -1;
    button_open = false;
    if (!recording()) return;
    size_t digest = page_digest();
    if (page_help_shown()) {
        // If the page of keys is itself recorded a second time, `model` holds its own fields by
        // then, and they must not replace those set aside.
        if (!behind_help.held) behind_help = set_aside{std::move(model), model_page, true};
    } else if (behind_help.held && behind_help.page == digest) {
        model = std::move(behind_help.set);
        behind_help.held = false;
        known_generation = page_generation(); // drawn as kept, not recorded again
        return;
    } else {
        behind_help.held = false;
    }
    model = form_set();
    model_page = digest;
    items = 0;
}

void form_fields_end(void) {
    // Must run while recording() still holds: once known_generation is set, an option left open
    // would not get its text collapsed or its value filled in, nor would its select be settled.
    close_open_controls();
    if (button_open) field_button_close();
    if (recording()) model_page = page_digest(); // of the page whole, one laid out as it arrived too
    known_generation = page_generation();
}

void form_open(char* attr) {
    close_open_controls();
    if (form_now >= 0) return; // a form inside a form is not one
    form_now = forms_laid++;
    if (!recording()) return;
    form_def d;
    d.action = attr_of(attr, "action", &d.has_action);
    d.method = attr_of(attr, "method");
    d.enctype = attr_of(attr, "enctype");
    model.forms.push_back(std::move(d));
}

void form_close(void) {
    close_open_controls();
    form_now = -1;
}

void field_input(char* attr) {
    close_open_controls();
    std::string type = attr_of(attr, "type");
    form_field f = field_of(attr, input_kind(type.c_str()));
    bool had_value = false;
    f.value = attr_of(attr, "value", &had_value);
    // A box without a value attribute sends "on", while one with an empty value keeps it;
    // had_value tells the two apart.
    if (!had_value && (f.kind == FIELD_CHECKBOX || f.kind == FIELD_RADIO)) f.value = "on";
    // alt becomes the label that box_of draws. It is not sent, as form_entries gives an image only
    // x and y.
    if (f.kind == FIELD_IMAGE && !had_value) f.value = attr_of(attr, "alt");
    f.checked = has_attr(attr, "checked");
    f.size = size_of(attr, "size");
    draw(next_field(std::move(f)), true);
}

void field_select_open(char* attr) {
    close_open_controls();
    form_field f = field_of(attr, FIELD_SELECT);
    f.multiple = has_attr(attr, "multiple");
    // Not drawn yet, as the box shows an option still to be read. Past the cap this is -1, and the
    // options' text is laid out as page text.
    select_now = next_field(std::move(f));
}

void field_select_close(void) {
    // The option must close first, while select_now still names the select it belongs to.
    field_option_close();
    if (select_now < 0) return;
    int i = select_now;
    select_now = -1;
    if (recording() && (size_t)i < model.fields.size()) select_settle(model.fields[(size_t)i]);
    draw(i, true);
}

void field_option_open(char* attr) {
    field_option_close();
    if (select_now < 0 || (size_t)select_now >= model.fields.size()) return;
    form_field& f = model.fields[(size_t)select_now];
    if (!recording()) return; // an option's text is needed only once
    // Past the cap option_now stays -1, and field_text takes the option's text without keeping it.
    if (items >= FORM_ITEMS_MAX) return;
    ++items;
    option_now = (int)f.options.size();
    form_option o;
    o.value = attr_of(attr, "value", &o.has_value);
    o.disabled = has_attr(attr, "disabled");
    o.selected = has_attr(attr, "selected");
    f.options.push_back(std::move(o));
}

void field_option_close(void) {
    if (option_now < 0) return;
    int k = option_now;
    option_now = -1;
    if (!recording() || select_now < 0 || (size_t)select_now >= model.fields.size()) return;
    form_option& o = model.fields[(size_t)select_now].options[(size_t)k];
    o.text = collapsed(o.text);
    // Without a value attribute the option sends its text, collapsed first so that no stray white
    // space goes with it.
    if (!o.has_value) o.value = o.text;
}

void field_textarea_open(char* attr) {
    close_open_controls();
    form_field f = field_of(attr, FIELD_TEXTAREA);
    f.size = size_of(attr, "cols");
    textarea_now = next_field(std::move(f));
    textarea_fresh = true;
}

void field_textarea_close(void) {
    if (textarea_now < 0) return;
    int i = textarea_now;
    textarea_now = -1;
    draw(i, true);
}

void field_button_open(char* attr) {
    close_open_controls();
    if (button_open) field_button_close();
    std::string type = attr_of(attr, "type");
    // A type other than reset or button, or none at all, makes a submit button.
    field_kind k = FIELD_SUBMIT;
    if (strcasecmp(type.c_str(), "reset") == 0) k = FIELD_RESET;
    if (strcasecmp(type.c_str(), "button") == 0) k = FIELD_BUTTON;
    form_field f = field_of(attr, k);
    f.element_button = true;
    f.value = attr_of(attr, "value");
    // No box here: the number comes first, then the bracket, and the element's own content is laid
    // out as page text up to the closing bracket.
    draw(next_field(std::move(f)), false);
    lay_ours("[");
    button_open = true;
}

void field_button_close(void) {
    if (!button_open) return;
    button_open = false;
    lay_ours("]");
}

bool field_text(const char* data) {
    if (textarea_now >= 0) {
        // The text is taken at every layout but added only while recording; a second layout would
        // otherwise double the value or undo what was typed.
        if (recording() && (size_t)textarea_now < model.fields.size()) {
            const char* p = data;
            // Takes off one leading CR, LF or CRLF: "\r\nab" gives "ab", and "\n\nab" keeps
            // "\nab".
            if (textarea_fresh && *p == '\r') ++p;
            if (textarea_fresh && *p == '\n') ++p;
            model.fields[(size_t)textarea_now].value += p;
        }
        textarea_fresh = false;
        return true;
    }
    if (select_now < 0) return false;
    if (option_now >= 0 && recording() && (size_t)select_now < model.fields.size())
        model.fields[(size_t)select_now].options[(size_t)option_now].text += data;
    return true;
}

unsigned form_fields_changes(void) { return changes; }
const form_set& form_fields_model(void) { return model; }

std::string field_key(int i, const std::string& text, bool has_text) {
    // The functions of forms.h index the fields unchecked, so the range is tested here. Indexes
    // count from 0 and notes from 1.
    if (i < 0 || (size_t)i >= model.fields.size())
        return "No field " + std::to_string(i + 1) + " on this page";
    const form_field& f = model.fields[(size_t)i];
    std::string no;
    switch (f.kind) {
    case FIELD_CHECKBOX:
    case FIELD_RADIO:
        no = field_toggle(model, i);
        break;
    case FIELD_SELECT:
        no = has_text ? field_choose(model, i, text)
                      : "Field " + std::to_string(i + 1) + " needs a word: \"f N WORD\"";
        break;
    case FIELD_FILE:
        no = "File fields are not supported";
        break;
    case FIELD_SUBMIT:
    case FIELD_IMAGE:
    case FIELD_RESET:
    case FIELD_BUTTON:
        no = "Field " + std::to_string(i + 1) + " is a button: \"g N\" presses it";
        break;
    // Text, password and textarea fields are set here; a hidden one arrives here too, and
    // field_set_text refuses it.
    default:
        no = field_set_text(model, i, text);
        break;
    }
    if (no.empty()) ++changes;
    return no;
}

char* field_press(int i) {
    if (i < 0 || (size_t)i >= model.fields.size()) return nullptr;
    const std::string& u = page_now().url;
    form_submission sub = form_submit(model, i, link_base_url(), u.empty() ? nullptr : u.c_str());
    if (!sub.ok) {
        note_above_prompt(sub.why.c_str());
        return nullptr;
    }
    // Handed over only after form_submit succeeded, so a refused form leaves no body for the next
    // access_site to send.
    if (sub.post) fetch_post_next(sub.type, sub.body);
    return __Qrel_Strdup(sub.url.c_str());
}

void show_reply_not_resent(const char* url) {
    std::string shown;
    // The URL goes into HTML text, where these three characters would be read as markup.
    for (const char* p = url; *p; ++p) {
        if (*p == '&')
            shown += "&amp;";
        else if (*p == '<')
            shown += "&lt;";
        else if (*p == '>')
            shown += "&gt;";
        else
            shown.push_back(*p);
    }
    std::string html = "<title>Not sent again</title><p>This page was the reply to a form sent to " + shown +
        ". It would have to be sent again, and is not: go back further with \"b\", or send the "
        "form again from its page.";
    page_begin(url);
    page_set_ctype("text/html");
    page_append(html.data(), html.size());
    page_commit(); // the page gone back from: nothing comes back to it
}
