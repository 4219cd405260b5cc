// The forms of a page as a model: the forms and their controls in tree
// order, what the keys change in them, and what a submission sends (HTML's
// form submission: the entry list of the successful controls, encoded as
// application/x-www-form-urlencoded in UTF-8, or text/plain). No terminal
// and no layout here: form_fields.* records the model while a page is laid
// out and draws it.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

static const size_t FIELD_TEXT_MAX = 4096; // bytes "f N TEXT" keeps of TEXT

enum field_kind {
    FIELD_TEXT, // text and the types like it (search, email, number, ...)
    FIELD_PASSWORD,
    FIELD_HIDDEN,
    FIELD_CHECKBOX,
    FIELD_RADIO,
    FIELD_SELECT,
    FIELD_TEXTAREA,
    FIELD_SUBMIT, // input type=submit, and button type=submit
    FIELD_IMAGE,  // a submit button that sends its name.x and name.y
    FIELD_RESET,
    FIELD_BUTTON, // does nothing without scripts
    FIELD_FILE,
};

struct form_option {
    std::string text, value;
    bool selected = false;
    bool disabled = false;
    bool has_value = false; // without a value attribute its text is sent
};

struct form_field {
    int form = -1; // index into the forms; -1: outside any form
    field_kind kind = FIELD_TEXT;
    std::string name, value; // value: the current one ("on" for a box without a value)
    bool checked = false, disabled = false, readonly = false, multiple = false;
    bool element_button = false; // a <button> element: its label is its content
    int size = 0;                // columns; 0: the default
    std::vector<form_option> options;
    // A submit button's own action, method and enctype, when it has them.
    bool has_formaction = false, has_formmethod = false, has_formenctype = false;
    std::string formaction, formmethod, formenctype;
};

struct form_def {
    bool has_action = false;
    std::string action, method, enctype;
};

struct form_set {
    std::vector<form_def> forms;
    std::vector<form_field> fields;
    std::unordered_map<std::string, int> checked_radio; // form and group name: the checked one
};

// The kind an input element's type attribute names (NULL: none); unknown
// types are text, as in HTML.
field_kind input_kind(const char* type);

// The control as recorded from its tag: a text value loses its line breaks,
// and a checked radio button clears the others of its group recorded
// before it (kept linear by remembering each group's checked one).
void form_add_field(form_set& set, form_field f);
// A select recorded whole: without a multiple attribute exactly one option
// is selected (the last marked, else the first enabled).
void select_settle(form_field& f);

// What a key does to field i. "" when done, else the note saying why not.
std::string field_set_text(form_set& set, int i, const std::string& text); // "f N TEXT"
std::string field_toggle(form_set& set, int i);                            // "f N" on a box or button
std::string field_choose(form_set& set, int i, const std::string& word);   // "f N WORD" on a select

// The entry list of form `form` submitted by field `submitter` (-1: none),
// line breaks made CRLF. false with *why set when a control cannot be sent
// (a file field).
bool form_entries(const form_set& set, int form, int submitter,
                  std::vector<std::pair<std::string, std::string>>& entries, std::string* why);

// application/x-www-form-urlencoded: bytes other than ASCII letters, digits
// and "*-._" as %XX, blanks as "+".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& entries);

struct form_submission {
    bool ok = false;
    std::string why; // when not ok
    bool post = false;
    std::string url;  // GET: with the data set as its query
    std::string type; // POST: the body's type
    std::string body;
};

// What pressing submit button `submitter` sends: the form's action resolved
// against `base` (missing or empty: `page_url`), its method and enctype,
// overridden by the button's own.
form_submission form_submit(const form_set& set, int submitter, const char* base, const char* page_url);
