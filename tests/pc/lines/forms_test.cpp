// Reading the line forms of PC_COM1..8, on their own and through the
// settings.

#include <gtest/gtest.h>

#include "pc/core/settings.h"
#include "pc/lines/forms.h"
#include "pc/serial/line.h"

namespace {

using pc::lines::LineForm;
using pc::lines::LineKind;

// Checks the line form parser with tables of texts, each paired with the form or the message it
// must give. Form, Tcp and Utf8 build the expected values and leave every other field at its
// LineForm default, so comparing whole forms also catches a field the parser set without being
// asked. Good texts go through both ParseLineForm and CheckLineForm, which must agree; bad ones go
// through CheckLineForm alone. The last test reaches the same messages through ParseSettings.
LineForm Form(LineKind kind) {
    LineForm f;
    f.kind = kind;
    return f;
}

// The port is compared as text, and an empty host stands for a listen form that names no address.
// Telnet is passed each time because listen and connect forms without an option expect it on,
// while ",raw" turns it off.
LineForm Tcp(LineKind kind, std::string host, std::string port, bool telnet) {
    LineForm f = Form(kind);
    f.host = std::move(host);
    f.port = std::move(port);
    f.telnet = telnet;
    return f;
}

// Works on its own copy, so fd0 and fd5 can appear in the table both plain and with utf8 set.
LineForm Utf8(LineForm f) {
    f.utf8 = true;
    return f;
}

TEST(LineForms, GoodForms) {
    LineForm fd5 = Form(LineKind::Fd), fd0 = Form(LineKind::Fd), tty = Form(LineKind::Tty),
             exec = Form(LineKind::Exec);
    // Telnet stays at its default here, and both "fd:5" and "fd:5,raw,raw" must equal this form:
    // raw adds nothing for a descriptor, and repeating an option is no error.
    fd5.fd = 5;
    fd0.fd = 0;
    fd0.telnet = true;
    tty.path = "/dev/ttyS0";
    // The comma belongs to the command: text after "exec:" is not split into options, so " -b"
    // must not be refused as an unknown one.
    exec.command = "rz -q, -b";
    const std::pair<const char*, LineForm> cases[] = {
        {"listen:2323", Tcp(LineKind::Listen, "", "2323", true)},
        {"listen:0", Tcp(LineKind::Listen, "", "0", true)},
        {"listen:127.0.0.1:2323,raw", Tcp(LineKind::Listen, "127.0.0.1", "2323", false)},
        {"listen:[::1]:2323,telnet", Tcp(LineKind::Listen, "::1", "2323", true)},
        {"connect:localhost:23", Tcp(LineKind::Connect, "localhost", "23", true)},
        {"connect:127.0.0.1:65535,raw", Tcp(LineKind::Connect, "127.0.0.1", "65535", false)},
        {"fd:5", fd5},
        {"fd:0,telnet", fd0},
        {"stdio", Form(LineKind::Stdio)},
        {"pty", Form(LineKind::Pty)},
        {"loopback", Form(LineKind::Loopback)},
        {"tty:/dev/ttyS0", tty},
        {"exec:rz -q, -b", exec},
        // An ordinary UTF-8 terminal as the caller, in any order with the
        // form's other option.
        {"listen:2323,utf8", Utf8(Tcp(LineKind::Listen, "", "2323", true))},
        {"listen:[::1]:2323,raw,utf8", Utf8(Tcp(LineKind::Listen, "::1", "2323", false))},
        {"connect:localhost:23,utf8,raw", Utf8(Tcp(LineKind::Connect, "localhost", "23", false))},
        {"fd:0,utf8,telnet", Utf8(fd0)},
        {"fd:5,utf8", Utf8(fd5)},
        {"fd:5,raw,raw", fd5},
        {"stdio,utf8", Utf8(Form(LineKind::Stdio))},
        {"pty,utf8", Utf8(Form(LineKind::Pty))},
    };
    for (const auto& [text, expected] : cases) {
        std::string why;
        const auto form = pc::lines::ParseLineForm(text, why);
        // Stops the test at the first text that fails to parse, since the next check dereferences
        // the form.
        ASSERT_TRUE(form) << text << ": " << why;
        EXPECT_TRUE(*form == expected) << text;
        EXPECT_EQ(pc::lines::CheckLineForm(text), "") << text;
    }
}

TEST(LineForms, BadFormsSayWhy) {
    // Each message is the start of what is expected, so "PTY" need not repeat the list of forms.
    // Some pairs fix finer rules: port 0 is good for listen but not for connect, "pty,raw,utf8" is
    // blamed on raw although utf8 is fine, and a trailing comma counts as an option with an empty
    // name.
    const std::pair<const char*, const char*> cases[] = {
        {"nonsense", "unknown line form (expected listen:[ADDR:]PORT, connect:HOST:PORT, fd:N, stdio, pty, "
                     "tty:/dev/..., exec:COMMAND or loopback)"},
        {"PTY", "unknown line form"},
        {"stdio,telnet", "unknown option 'telnet' (expected utf8)"},
        {"pty,raw,utf8", "unknown option 'raw' (expected utf8)"},
        {"stdiox", "unknown line form"},
        {"listen:2323,raw,telnet", "options 'raw' and 'telnet' exclude each other"},
        {"listen:2323,utf8,", "unknown option '' (expected raw, telnet or utf8)"},
        {"listen:2323,UTF-8", "unknown option 'UTF-8' (expected raw, telnet or utf8)"},
        {"listen:", "bad port '' (expected 0 to 65535)"},
        {"listen:65536", "bad port '65536' (expected 0 to 65535)"},
        {"listen:telnet", "bad port 'telnet' (expected 0 to 65535)"},
        {"listen:2323,fast", "unknown option 'fast' (expected raw, telnet or utf8)"},
        {"listen::2323", "empty address in ':2323'"},
        {"listen:[::1]2323", "bad address '[::1]2323' (expected [ADDRESS]:PORT)"},
        {"connect:2323", "bad address '2323' (expected HOST:PORT)"},
        {"connect:host:0", "bad port '0' (expected 1 to 65535)"},
        {"connect:::1:23", "bad address '::1:23' (an IPv6 address goes in brackets: [ADDRESS]:PORT)"},
        {"fd:", "bad descriptor '' (expected a number)"},
        {"fd:-1", "bad descriptor '-1' (expected a number)"},
        {"fd:3,binary", "unknown option 'binary' (expected raw, telnet or utf8)"},
        {"tty:", "bad device '' (expected an absolute path such as /dev/ttyS0)"},
        {"tty:ttyS0", "bad device 'ttyS0' (expected an absolute path such as /dev/ttyS0)"},
        {"exec:", "no command after exec:"},
        {"exec:   ", "no command after exec:"},
    };
    for (const auto& [text, why] : cases) {
        const std::string got = pc::lines::CheckLineForm(text);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. A form wrongly accepted gives an empty string, which has no such prefix and
        // fails too.
        EXPECT_EQ(got.rfind(why, 0), 0u) << text << " gave: " << got;
    }
}

TEST(LineForms, SettingsRejectAMalformedForm) {
    std::string error;
    // The first setting is valid, so the error has to name PC_COM2, the one that is not.
    EXPECT_FALSE(pc::ParseSettings({{"PC_COM1", "pty"}, {"PC_COM2", "nonsense"}}, error));
    EXPECT_EQ(error.rfind("bad setting PC_COM2=nonsense: unknown line form", 0), 0u) << error;
    error.clear();
    const auto good = pc::ParseSettings({{"PC_COM1", "listen:2323"}, {"PC_COM8", "exec:rz"}}, error);
    ASSERT_TRUE(good) << error;
    // The settings keep the form as its original text, and the array counts from 0: PC_COM1 lands
    // in com[0] and PC_COM8 in com[7].
    EXPECT_EQ(good->com[0], "listen:2323");
    EXPECT_EQ(good->com[7], "exec:rz");
}

} // namespace
