/*
 * Holds the rules of HTML forms, apart from page and screen: what a control starts with, how the
 * user may change it, and what a submit button sends. form_add_field and select_settle bring
 * recorded controls into a consistent state; the field_ functions change them, returning a note on
 * refusal and "" on success. form_submit gathers the entries with form_entries, resolves the
 * target and builds a GET URL or a POST body. The field_ functions and form_submit need a valid
 * index, as they do not check its range.
 */
#include "forms.h"

#include "urls.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

static const char not_supported[] = "not supported";

namespace {

struct kind_name {
    const char* name;
    field_kind kind;
};

// Text is not listed, being what input_kind falls back to for a null, empty or unknown type.
const kind_name input_kinds[] = {
    {"password", FIELD_PASSWORD}, {"hidden", FIELD_HIDDEN}, {"checkbox", FIELD_CHECKBOX},
    {"radio", FIELD_RADIO},       {"submit", FIELD_SUBMIT}, {"image", FIELD_IMAGE},
    {"reset", FIELD_RESET},       {"button", FIELD_BUTTON}, {"file", FIELD_FILE},
};

bool text_like(field_kind k) { return k == FIELD_TEXT || k == FIELD_PASSWORD || k == FIELD_HIDDEN; }

std::string without_line_breaks(const std::string& v) {
    std::string out;
    for (char c : v)
        if (c != '\n' && c != '\r') out.push_back(c);
    return out;
}

// Every CR not followed by LF and every LF not after a CR becomes CRLF.
std::string crlf(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '\r') {
            out += "\r\n";
            // Skips the LF of a pair, which would otherwise give a second break: "a\r\nb" stays as
            // it is.
            if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The form number keeps groups of one name in two forms apart. The NUL ends the number, so form 1
// with "2x" and form 12 with "x" differ.
std::string group_key(const form_field& f) { return std::to_string(f.form) + '\0' + f.name; }

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

bool is_submit(field_kind k) { return k == FIELD_SUBMIT || k == FIELD_IMAGE; }

std::string blocked(const form_field& f, int i) {
    if (f.disabled) return "Field " + std::to_string(i + 1) + " is disabled";
    return "";
}

} // namespace

field_kind input_kind(const char* type) {
    if (type == nullptr) return FIELD_TEXT;
    for (const kind_name& k : input_kinds)
        if (strcasecmp(type, k.name) == 0) return k.kind;
    return FIELD_TEXT;
}

void form_add_field(form_set& set, form_field f) {
    if (text_like(f.kind)) f.value = without_line_breaks(f.value);
    int i = (int)set.fields.size();
    if (f.kind == FIELD_RADIO && f.checked && !f.name.empty()) {
        // The last checked radio button of a group wins. If 3 and 5 are both checked, adding 5
        // finds 3 here, unchecks it and stores 5, the index push_back is about to give.
        auto [at, fresh] = set.checked_radio.try_emplace(group_key(f), i);
        if (!fresh) {
            set.fields[(size_t)at->second].checked = false;
            at->second = i;
        }
    }
    set.fields.push_back(std::move(f));
}

// Leaves a single-choice select with one option selected at most: the last one marked, else the
// first not disabled, else none. With A and C marked out of A, B and C, only C stays.
void select_settle(form_field& f) {
    if (f.multiple) return;
    int chosen = -1;
    for (size_t i = 0; i < f.options.size(); ++i)
        if (f.options[i].selected) chosen = (int)i;
    for (size_t i = 0; chosen < 0 && i < f.options.size(); ++i)
        if (!f.options[i].disabled) chosen = (int)i;
    for (size_t i = 0; i < f.options.size(); ++i) f.options[i].selected = (int)i == chosen;
}

std::string field_set_text(form_set& set, int i, const std::string& text) {
    form_field& f = set.fields[(size_t)i];
    std::string no = blocked(f, i);
    if (!no.empty()) return no;
    if (f.kind != FIELD_TEXT && f.kind != FIELD_PASSWORD && f.kind != FIELD_TEXTAREA)
        return "Field " + std::to_string(i + 1) + " takes no text";
    if (f.readonly) return "Field " + std::to_string(i + 1) + " is read-only";
    f.value = text.substr(0, FIELD_TEXT_MAX);
    // A textarea keeps its line breaks; form_entries turns them into CRLF when the form is sent.
    if (f.kind != FIELD_TEXTAREA) f.value = without_line_breaks(f.value);
    return "";
}

std::string field_toggle(form_set& set, int i) {
    form_field& f = set.fields[(size_t)i];
    std::string no = blocked(f, i);
    if (!no.empty()) return no;
    if (f.kind == FIELD_CHECKBOX) {
        f.checked = !f.checked;
        return "";
    }
    if (f.kind != FIELD_RADIO) return "Field " + std::to_string(i + 1) + " is not a box or a radio button";
    // The group's previous button is cleared before this one is checked. A button already checked
    // is its own previous one, so the other order would leave it unchecked.
    if (!f.name.empty()) { // a radio button without a name is a group of its own
        auto at = set.checked_radio.find(group_key(f));
        if (at != set.checked_radio.end()) set.fields[(size_t)at->second].checked = false;
        set.checked_radio[group_key(f)] = i;
    }
    f.checked = true;
    return "";
}

std::string field_choose(form_set& set, int i, const std::string& word) {
    form_field& f = set.fields[(size_t)i];
    std::string no = blocked(f, i);
    if (!no.empty()) return no;
    int chosen = -1;
    char* end = nullptr;
    long n = strtol(word.c_str(), &end, 10);
    // A word that is wholly a number is a position from 1: "2" picks the second option, whatever
    // the texts say. "2 rooms" is compared with the start of each text, case included. A number
    // out of range finds nothing.
    if (!word.empty() && *end == '\0') {
        if (n >= 1 && n <= (long)f.options.size()) chosen = (int)n - 1;
    } else {
        for (size_t k = 0; k < f.options.size() && chosen < 0; ++k)
            if (f.options[k].text.compare(0, word.size(), word) == 0) chosen = (int)k;
    }
    if (chosen < 0 || f.options[(size_t)chosen].disabled)
        return "Field " + std::to_string(i + 1) + " has no option " + word;
    if (f.multiple) {
        f.options[(size_t)chosen].selected = !f.options[(size_t)chosen].selected;
    } else {
        for (form_option& o : f.options) o.selected = false;
        f.options[(size_t)chosen].selected = true;
    }
    return "";
}

// Gathers one form's names and values in page order. A file field that is not disabled makes it
// return false with the reason in why; entries may then be partly filled and must not be used.
bool form_entries(const form_set& set, int form, int submitter,
                  std::vector<std::pair<std::string, std::string>>& entries, std::string* why) {
    entries.clear();
    for (size_t i = 0; i < set.fields.size(); ++i) {
        const form_field& f = set.fields[i];
        if (f.form != form || f.disabled) continue;
        bool pressed = (int)i == submitter;
        // Handled before the test for an empty name, since an image sends x and y even without
        // one. There is no click position, so both are 0; the name "go" gives "go.x" and "go.y".
        if (f.kind == FIELD_IMAGE) {
            if (!pressed) continue;
            std::string prefix = f.name.empty() ? "" : f.name + ".";
            entries.emplace_back(crlf(prefix + "x"), "0");
            entries.emplace_back(crlf(prefix + "y"), "0");
            continue;
        }
        if (f.kind == FIELD_FILE) {
            if (why) *why = "File fields are " + std::string(not_supported);
            return false;
        }
        if ((f.kind == FIELD_SUBMIT && !pressed) || f.kind == FIELD_RESET || f.kind == FIELD_BUTTON) continue;
        if ((f.kind == FIELD_CHECKBOX || f.kind == FIELD_RADIO) && !f.checked) continue;
        if (f.name.empty()) continue;
        std::string name = crlf(f.name);
        if (f.kind == FIELD_SELECT) {
            // One entry for each selected option, so a multiple select may repeat its name or send
            // nothing.
            for (const form_option& o : f.options)
                if (o.selected && !o.disabled) entries.emplace_back(name, crlf(o.value));
            continue;
        }
        std::string value = f.value;
        // By the HTML rules this field reports the form's encoding instead of its own value.
        if (f.kind == FIELD_HIDDEN && strcasecmp(f.name.c_str(), "_charset_") == 0) value = "UTF-8";
        entries.emplace_back(name, crlf(value));
    }
    return true;
}

// A blank becomes "+", so "a b" with "c" gives "a+b=c". Separators such as "&" and "=" inside a
// name or value are escaped, or they would split the entry.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    auto put = [&out](const std::string& s) {
        for (char ch : s) {
            unsigned char c = (unsigned char)ch;
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
                c == '-' || c == '.' || c == '_') {
                out.push_back((char)c);
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                put_percent_escape(out, c);
            }
        }
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out.push_back('&');
        put(entries[i].first);
        out.push_back('=');
        put(entries[i].second);
    }
    return out;
}

form_submission form_submit(const form_set& set, int submitter, const char* base, const char* page_url) {
    form_submission sub;
    const form_field& button = set.fields[(size_t)submitter];
    if (!is_submit(button.kind)) {
        sub.why = "Field " + std::to_string(submitter + 1) + " is not a submit button";
        return sub;
    }
    if (button.disabled) {
        sub.why = blocked(button, submitter);
        return sub;
    }
    if (button.form < 0) {
        sub.why = "Button " + std::to_string(submitter + 1) + " belongs to no form";
        return sub;
    }
    const form_def& form = set.forms[(size_t)button.form];
    // What the button gives overrides the form's, even when it is empty, hence the presence flags.
    bool has_action = button.has_formaction || form.has_action;
    std::string action = button.has_formaction ? button.formaction : form.action;
    std::string method = lower(button.has_formmethod ? button.formmethod : form.method);
    std::string enctype = lower(button.has_formenctype ? button.formenctype : form.enctype);
    // Another method, an empty or unknown one too, is sent as GET.
    sub.post = method == "post";

    std::vector<std::pair<std::string, std::string>> entries;
    if (!form_entries(set, button.form, submitter, entries, &sub.why)) return sub;

    char* target = nullptr;
    // Without an action the form goes to the page itself, so the page's URL is used and not the
    // base that other actions resolve against.
    if (!has_action || action.empty())
        target = page_url ? resolve_link(page_url, page_url) : nullptr;
    else
        target = resolve_link(base, action.c_str());
    if (target == nullptr) {
        sub.why = "The form's action cannot be resolved: the page has no URL";
        return sub;
    }
    std::string url = target;
    free(target);
    bool web = strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
    if (!web || is_unfollowed(url.c_str())) {
        sub.why = "Forms sent to " + url + " are " + not_supported;
        return sub;
    }
    if (!sub.post) {
        // The entries replace a query already in the action: "s?a=1" with the entry q=x becomes
        // "s?q=x".
        size_t q = url.find('?');
        if (q != std::string::npos) url.erase(q);
        sub.url = url + "?" + form_urlencode(entries);
        sub.ok = true;
        return sub;
    }
    sub.url = url;
    // Only a POST gets here, so the enctype of a GET form plays no part.
    if (enctype == "multipart/form-data") {
        sub.why = "Forms sent as multipart/form-data are " + std::string(not_supported);
        return sub;
    }
    if (enctype == "text/plain") {
        sub.type = "text/plain";
        for (const auto& [name, value] : entries) sub.body += name + "=" + value + "\r\n";
    } else {
        sub.type = "application/x-www-form-urlencoded";
        sub.body = form_urlencode(entries);
    }
    // Set only once URL, type and body are complete; the refusals above leave their reason in why.
    sub.ok = true;
    return sub;
}
