// Forms: a page's controls as the layout records and draws them, what the
// keys do to them, and the exact bytes a submission sends.
#include "form_fields.h"
#include "forms.h"
#include "links.h"
#include "qrelb_pages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char page_url[] = "http://127.0.0.1/dir/page?was=1";

// The page laid out; the last submit-like field pressed (or `button`).
form_submission submitted(const std::string& html, int button = -1) {
    lay_page(html, 80, 22, "text/html", page_url);
    const form_set& set = form_fields_model();
    if (button < 0)
        for (size_t i = 0; i < set.fields.size(); ++i)
            if (set.fields[i].kind == FIELD_SUBMIT || set.fields[i].kind == FIELD_IMAGE) button = (int)i;
    EXPECT_GE(button, 0) << html;
    return form_submit(set, button < 0 ? 0 : button, link_base_url(), page_url);
}

std::string plain_rows(void) {
    std::string t;
    for (const std::string& r : laid_rows()) t += r;
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\x1b') { // style sequences
            while (i < t.size() && t[i] != 'm') ++i;
            continue;
        }
        if (t.compare(i, 2, "\xc2\xa0") == 0) {
            out.push_back(' ');
            ++i;
            continue;
        }
        out.push_back(t[i]);
    }
    return out;
}

} // namespace

TEST(QrelbForms, SubmissionsSendTheEntryListAsHtmlSays) {
    struct {
        const char* html;
        const char* url;  // GET: the URL, query included; POST: where it goes
        const char* body; // NULL: a GET
    } cases[] = {
        // defaults: text, hidden, a checked box, the last checked radio of a group, the first option
        {"<form action=/s><input name=q value='two words'><input type=hidden name=h value=x>"
         "<input type=checkbox name=c1><input type=checkbox name=c2 checked><input type=checkbox name=c3 "
         "value=yes checked>"
         "<input type=radio name=r value=a checked><input type=radio name=r value=b checked><input "
         "type=radio name=r value=c>"
         "<select name=s><option>First<option>Second</select><input type=submit></form>",
         "http://127.0.0.1/s?q=two+words&h=x&c2=on&c3=yes&r=b&s=First", nullptr},
        // options: the selected one, its value or its text made one line; a multiple select sends each
        {"<form><select name=s><option value=1>One<option selected> Two \n words </select>"
         "<select name=m multiple><option selected>a<option>b<option selected value=C>c</select>"
         "<select name=d><option disabled>x<option>y</select><input type=submit name=go value=Go></form>",
         "http://127.0.0.1/dir/page?s=Two+words&m=a&m=C&d=y&go=Go", nullptr},
        // names and values needing escapes, non-ASCII text in UTF-8, line breaks as CRLF
        {"<form action='/x?old=1#frag'><input name='a b&amp;c=d' value='x+y/z?%~*-._'>"
         "<input name=n value='caf\xc3\xa9 \xe6\x97\xa5'><textarea name=t>\nl1\nl2\r\nl3</textarea><input "
         "type=submit></form>",
         "http://127.0.0.1/x?a+b%26c%3Dd=x%2By%2Fz%3F%25%7E*-._&n=caf%C3%A9+%E6%97%A5&t=l1%0D%0Al2%0D%0Al3",
         nullptr},
        // left out: disabled, nameless, unpressed buttons, reset; _charset_ filled in
        {"<form action=r><input name=d value=1 disabled><input value=nameless><input type=submit name=other "
         "value=O>"
         "<input type=reset name=z><input type=hidden name=_charset_><button name=b value=v>Press</button>"
         "<input type=submit name=me value=Me></form>",
         "http://127.0.0.1/dir/r?_charset_=UTF-8&me=Me", nullptr},
        // an empty form still replaces the query
        {"<form><input type=submit></form>", "http://127.0.0.1/dir/page?", nullptr},
        // an image button sends where it was pressed
        {"<form action=i><input name=a value=1><input type=image name=pic alt=Go></form>",
         "http://127.0.0.1/dir/i?a=1&pic.x=0&pic.y=0", nullptr},
        // POST: the body, the action resolved against the base
        {"<base href='http://127.0.0.2/b/'><form method=POST action=post><input name=q value='a b'>"
         "<input type=checkbox name=c checked><input type=submit name=s value='\xc3\xa9'></form>",
         "http://127.0.0.2/b/post", "q=a+b&c=on&s=%C3%A9"},
        // the button's own method and action
        {"<form action=/get><input name=q value=1><input type=submit formmethod=post formaction=/p></form>",
         "http://127.0.0.1/p", "q=1"},
        // a form inside a form is the outer one
        {"<form action=/outer><input name=a value=1><form action=/inner><input name=b value=2>"
         "<input type=submit></form>",
         "http://127.0.0.1/outer?a=1&b=2", nullptr},
    };
    for (const auto& c : cases) {
        form_submission sub = submitted(c.html);
        ASSERT_TRUE(sub.ok) << c.html << ": " << sub.why;
        EXPECT_EQ(sub.url, c.url) << c.html;
        EXPECT_EQ(sub.post, c.body != nullptr) << c.html;
        if (c.body) {
            EXPECT_EQ(sub.body, c.body) << c.html;
            EXPECT_EQ(sub.type, "application/x-www-form-urlencoded");
        }
    }
    form_submission text = submitted("<form method=post enctype=TEXT/PLAIN><input name=a value='1 2'>"
                                     "<input name=b value=3><input type=submit></form>");
    EXPECT_EQ(text.type, "text/plain");
    EXPECT_EQ(text.body, "a=1 2\r\nb=3\r\n");
}

TEST(QrelbForms, WhatIsNotSentSaysWhy) {
    struct {
        const char* html;
        const char* why;
    } cases[] = {
        {"<form method=post enctype=multipart/form-data><input name=a><input type=submit></form>",
         "Forms sent as multipart/form-data are not supported"},
        {"<form method=post><input type=file name=f><input type=submit></form>",
         "File fields are not supported"},
        {"<form action='mailto:someone@example.invalid'><input type=submit></form>",
         "Forms sent to mailto:someone@example.invalid are not supported"},
        {"<form action='javascript:go()'><input type=submit></form>",
         "Forms sent to javascript:go() are not supported"},
        {"<input type=submit>", "Button 1 belongs to no form"},
        {"<form><input type=submit disabled></form>", "Field 1 is disabled"},
    };
    for (const auto& c : cases) {
        form_submission sub = submitted(c.html);
        EXPECT_FALSE(sub.ok) << c.html;
        EXPECT_EQ(sub.why, c.why) << c.html;
    }
    form_submission text = submitted("<form><input name=q><input type=submit></form>", 0);
    EXPECT_EQ(text.why, "Field 1 is not a submit button");
}

TEST(QrelbForms, FieldsAreDrawnWhereTheyStandAndNumberedWithTheLinks) {
    std::string html =
        "<p><a href=x>link</a> <form><input name=q value='a b' size=5> <input type=password value=abc size=4>"
        "<input type=hidden name=h> <input type=checkbox checked> <input type=radio>"
        " <select><option>First one<option selected>Second</select>"
        " <textarea cols=4>abcdef</textarea> <textarea>one\ntwo</textarea>"
        " <input type=submit> <input type=submit value=Send> <button>Press <i>me</i></button>"
        " <input type=file></form><a href=y>after</a>";
    if (link_numbers_shown()) link_numbers_toggle();
    lay_page(html, 200, 22);
    EXPECT_EQ(plain_rows(),
              "link\n[a b__] [***_] [x] ( ) [Second v] [abcd...] [one...] [Submit] [Send] "
              "[Press me] [file]\nafter\n");
    link_numbers_toggle();
    lay_page(html, 200, 22);
    EXPECT_EQ(plain_rows(),
              "[1]link\n[2][a b__] [3][***_] [4][x] [5]( ) [6][Second v] [7][abcd...] [8][one...] "
              "[9][Submit] [10][Send] [11][Press me] [12][file]\n[13]after\n");
    link_numbers_toggle();
    EXPECT_EQ(link_field("1"), -1);
    EXPECT_EQ(link_field("2"), 0);
    EXPECT_EQ(link_field("4"), 3); // the hidden field is not numbered
    EXPECT_EQ(link_field("13"), -1);
    EXPECT_EQ(link_field("14"), -1);
}

TEST(QrelbForms, KeysChangeFieldsAndSayWhenTheyCannot) {
    lay_page("<form action=/k><input name=t value=old><input name=ro value=r readonly>"
             "<input type=checkbox name=c><input type=radio name=r value=1 checked><input type=radio name=r "
             "value=2>"
             "<input type=radio name=other value=x checked>"
             "<select name=s><option>Apple<option>Banana<option>Blueberry<option disabled>Cherry</select>"
             "<textarea name=ta></textarea><input type=submit name=go value=Go></form>",
             80, 22);
    struct {
        int field;
        const char* text; // NULL: "f N" alone
        const char* note;
    } keys[] = {
        {0, "new value", ""},
        {1, "x", "Field 2 is read-only"},
        {2, nullptr, ""},
        {4, nullptr, ""},
        {6, "Blue", ""},
        {6, "Kiwi", "Field 7 has no option Kiwi"},
        {6, "4", "Field 7 has no option 4"},
        {6, nullptr, "Field 7 needs a word: \"f N WORD\""},
        {7, "many words here", ""},
        {8, nullptr, "Field 9 is a button: \"g N\" presses it"},
        {2, "x", ""}, // a box toggles whatever follows
        {2, nullptr, ""},
    };
    for (const auto& k : keys)
        EXPECT_EQ(field_key(k.field, k.text ? k.text : "", k.text != nullptr), k.note) << k.field;
    form_submission sub = form_submit(form_fields_model(), 8, link_base_url(), "http://127.0.0.1/dir/page");
    EXPECT_EQ(sub.url,
              "http://127.0.0.1/k?t=new+value&ro=r&c=on&r=2&other=x&s=Blueberry&ta=many+words+here&go=Go");
    EXPECT_EQ(field_key(0, "", false), "");
    EXPECT_EQ(field_key(6, "2", true), "");
    sub = form_submit(form_fields_model(), 8, link_base_url(), "http://127.0.0.1/dir/page");
    EXPECT_EQ(sub.url, "http://127.0.0.1/k?t=&ro=r&c=on&r=2&other=x&s=Banana&ta=many+words+here&go=Go");
    EXPECT_EQ(field_key(99, "", false), "No field 100 on this page");
}

TEST(QrelbForms, ValuesTypedOutliveThePageOfKeysButNotAnotherFetch) {
    const std::string html = "<form><input name=q value=old><input type=submit></form>";
    lay_page(html, 80, 22);
    EXPECT_EQ(field_key(0, "typed", true), "");
    page_show_help("<title>Keys</title><pre>keys</pre>");
    layout_html();
    EXPECT_TRUE(form_fields_model().fields.empty());
    page_leave_help();
    layout_html();
    ASSERT_EQ(form_fields_model().fields.size(), 2u);
    EXPECT_EQ(form_fields_model().fields[0].value, "typed");
    lay_page(html, 80, 22); // the same page fetched again
    EXPECT_EQ(form_fields_model().fields[0].value, "old");
}

TEST(QrelbForms, APageOfTagsRecordsAtMostTheItemsBound) {
    std::string html = "<form>";
    for (int i = 0; i < FORM_ITEMS_MAX + 10; ++i) html += "<input name=n>";
    html += "<select name=s><option>left out</select>";
    lay_page(html, 80, 22);
    EXPECT_EQ(form_fields_model().fields.size(), (size_t)FORM_ITEMS_MAX);
    EXPECT_EQ(link_count(), FORM_ITEMS_MAX);
    EXPECT_NE(plain_rows().find("left out"), std::string::npos); // its text is laid as text
}
