// The page's forms as the layout meets them: each form control recorded at
// the first layout of a page (forms.h holds the model) and drawn where it
// stands at every layout, numbered with the links when their numbers are
// shown; and what "f N" and "g N" do to field N.
#pragma once

#include <string>

static const int FIELD_COLUMNS = 20;      // a text field or textarea without a size
static const int FIELD_COLUMNS_MAX = 200; // the widest field drawn
// Controls and options a page may have recorded; past that they are left
// out (a select's options then read as text), so that a page of tags
// costs no more memory than a page of links.
static const int FORM_ITEMS_MAX = 100000;

// Around each layout of an HTML page.
void form_fields_begin(void);
void form_fields_end(void);

// The elements: form, input, select, option, textarea, button and their ends.
void form_open(char* attr);
void form_close(void);
void field_input(char* attr);
void field_select_open(char* attr);
void field_select_close(void);
void field_option_open(char* attr);
void field_option_close(void);
void field_textarea_open(char* attr);
void field_textarea_close(void);
void field_button_open(char* attr);
void field_button_close(void);
// Text inside a select or a textarea is theirs, not laid out: true when taken.
bool field_text(const char* data);

struct form_set;
// The page's forms as recorded.
const form_set& form_fields_model(void);

// Changes whenever a key changed a field: the layout that drew it is old.
unsigned form_fields_changes(void);

// "f N [TEXT]" on field i (from 0): has_text says whether TEXT was given.
// The note saying why not, or "".
std::string field_key(int i, const std::string& text, bool has_text);
// "g N" on field i: the URL to fetch (a heap string; a POST's body is handed
// to the fetch), or NULL with a note above the prompt saying why not.
char* field_press(int i);

// "b" back to the reply to a form sent by POST: the page store shows a page
// saying so in its place, as the form is not sent again.
void show_reply_not_resent(const char* url);
