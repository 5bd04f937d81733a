/*
 * Parses the caller's telnet byte stream one byte at a time, keeping the parser state in the
 * telnet struct so that a command split across reads resumes on the next call. Data bytes go to
 * one string and negotiation answers to another. Verbs pass through hisverb and ourverb, which
 * change the per-option states and reply only when a state changes. telnetoffer puts our offers
 * into WANTYES at connect, so the caller's agreeing answers are accepted silently. Subnegotiations
 * are buffered and acted on only when they end: NAWS sets the window size and TTYPE IS sets the
 * terminal type.
 */
#include "telnet.h"

#include <cassert>
#include <cstring>

namespace {

// ST_OPT waits for the option after a verb, ST_SBOPT for the option after SB; ST_SB gathers the
// subnegotiation body, and ST_SBIAC has just seen an IAC inside it.
enum : uint8_t { ST_DATA, ST_IAC, ST_OPT, ST_SBOPT, ST_SB, ST_SBIAC };
enum : uint8_t { TTYPE_IS = 0, TTYPE_SEND = 1 };

// The options we take on for our side and ask of the caller's.
bool wewill(uint8_t opt) { return opt == TNO_ECHO || opt == TNO_SGA || opt == TNO_BINARY; }
// Any option not listed in wewill or wedo is refused with WONT or DONT.
bool wedo(uint8_t opt) { return opt == TNO_SGA || opt == TNO_BINARY || opt == TNO_NAWS || opt == TNO_TTYPE; }

void send3(std::string &reply, uint8_t verb, uint8_t opt)
{
    reply += static_cast<char>(TN_IAC);
    reply += static_cast<char>(verb);
    reply += static_cast<char>(opt);
}

void askttype(telnet &t, std::string &reply)
{
    // Asks the caller for its terminal type; WAITING records that the question has been sent.
    static const char send[] = {'\xff', '\xfa', TNO_TTYPE, TTYPE_SEND, '\xff', '\xf0'};
    reply.append(send, sizeof send);
    t.ttypestate = TNT_WAITING;
}

// The caller's side of opt has become YES.
void himenabled(telnet &t, uint8_t opt, std::string &reply)
{
    // The terminal type is asked for only once the caller has agreed to TTYPE, either by answering
    // our DO or by offering WILL itself.
    if (opt == TNO_TTYPE && t.ttypestate != TNT_KNOWN)
        askttype(t, reply);
}

void himdisabled(telnet &t, uint8_t opt)
{
    // A refusal that comes after the type is known leaves it KNOWN.
    if (opt == TNO_TTYPE && t.ttypestate != TNT_KNOWN)
        t.ttypestate = TNT_REFUSED;
}

// WILL or WONT from the caller: the caller's side of opt.
void hisverb(telnet &t, bool will, uint8_t opt, std::string &reply)
{
    // After telnetoffer, him[NAWS] is WANTYES, so the caller's WILL NAWS moves it to YES with no
    // reply. An unrequested WILL TTYPE while NO gets DO and a request for the type.
    tnq &q = t.him[opt];
    if (will) {
        if (q == TNQ_NO) {
            if (wedo(opt)) {
                q = TNQ_YES;
                send3(reply, TN_DO, opt);
                himenabled(t, opt, reply);
            } else {
                send3(reply, TN_DONT, opt);
            }
        } else if (q == TNQ_WANTYES) {
            q = TNQ_YES;
            himenabled(t, opt, reply);
        } else if (q == TNQ_WANTNO) {
            q = TNQ_NO;   // our DONT was answered with WILL: leave it off, no loop
        }
    } else {
        // WONT is always obeyed; only a side that was YES needs a DONT to confirm it, while a
        // pending request is simply dropped.
        if (q == TNQ_YES)
            send3(reply, TN_DONT, opt);
        if (q != TNQ_NO)
            himdisabled(t, opt);
        q = TNQ_NO;
    }
}

// DO or DONT from the caller: our side of opt.
void ourverb(telnet &t, bool doit, uint8_t opt, std::string &reply)
{
    // The same rules as hisverb, for our side: DO ECHO while NO is answered with WILL, and DO for
    // an option outside wewill gets WONT.
    tnq &q = t.us[opt];
    if (doit) {
        if (q == TNQ_NO) {
            if (wewill(opt)) {
                q = TNQ_YES;
                send3(reply, TN_WILL, opt);
            } else {
                send3(reply, TN_WONT, opt);
            }
        } else if (q == TNQ_WANTYES) {
            q = TNQ_YES;
        } else if (q == TNQ_WANTNO) {
            q = TNQ_NO;
        }
    } else {
        if (q == TNQ_YES)
            send3(reply, TN_WONT, opt);
        q = TNQ_NO;
    }
}

// A whole subnegotiation has come: sbopt and sb[0..sblen).
void subnegotiation(telnet &t)
{
    // An overlong subnegotiation is ignored whole rather than acted on in part.
    if (t.sbtoolong)
        return;
    // NAWS carries two 16-bit big-endian numbers: body bytes 0, 80, 0, 24 give 80 columns and 24
    // rows.
    if (t.sbopt == TNO_NAWS && t.sblen == 4) {
        t.cols = static_cast<unsigned>(t.sb[0] << 8 | t.sb[1]);
        t.rows = static_cast<unsigned>(t.sb[2] << 8 | t.sb[3]);
    } else if (t.sbopt == TNO_TTYPE && t.sblen >= 1 && t.sb[0] == TTYPE_IS && t.ttypestate != TNT_KNOWN) {
        size_t k = 0;
        for (size_t i = 1; i < t.sblen && k < TN_TTYPEMAX; i++) {
            char c = static_cast<char>(t.sb[i]);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                c == '_' || c == '+')
                t.ttype[k++] = c;
        }
        assert(k <= TN_TTYPEMAX);
        t.ttype[k] = '\0';
        t.ttypestate = TNT_KNOWN;
    }
}

void databyte(telnet &t, uint8_t b, std::string &data)
{
    // A CR is kept and the LF or NUL right after it is dropped. aftercr follows every data byte,
    // so CR CR LF gives two CRs.
    bool drop = t.aftercr && (b == '\n' || b == '\0');
    t.aftercr = b == '\r';
    if (!drop)
        data += static_cast<char>(b);
}

// The byte after IAC, outside a subnegotiation.
void command(telnet &t, uint8_t b, std::string &data)
{
    if (b == TN_IAC) {
        // IAC IAC is a literal 255 and goes through databyte, which also clears aftercr.
        databyte(t, b, data);
        t.state = ST_DATA;
    } else if (b >= TN_WILL) {
        t.verb = b;
        t.state = ST_OPT;
    } else if (b == TN_SB) {
        t.state = ST_SBOPT;
    } else {
        t.state = ST_DATA;   // NOP, GA, AYT, BRK and the like, and stray bytes: dropped
    }
}

}   // namespace

void telnetinit(telnet &t)
{
    // Zeroing leaves every option at TNQ_NO, the type UNASKED and empty, and the size at 0,
    // because each of those is the zero value.
    memset(&t, 0, sizeof t);
    t.state = ST_DATA;
}

void telnetoffer(telnet &t, std::string &reply)
{
    static const uint8_t offers[][2] = {
        {TN_WILL, TNO_ECHO}, {TN_WILL, TNO_SGA}, {TN_DO, TNO_SGA},   {TN_WILL, TNO_BINARY},
        {TN_DO, TNO_BINARY}, {TN_DO, TNO_NAWS},  {TN_DO, TNO_TTYPE},
    };
    for (const auto &o : offers) {
        tnq &q = o[0] == TN_WILL ? t.us[o[1]] : t.him[o[1]];
        // Options already requested or already settled are skipped, so a repeated call sends
        // nothing twice.
        if (q != TNQ_NO)
            continue;
        q = TNQ_WANTYES;
        send3(reply, o[0], o[1]);
    }
}

void telnetinput(telnet &t, const uint8_t *buf, size_t n, std::string &data, std::string &reply)
{
    for (size_t i = 0; i < n; i++) {
        assert(t.state <= ST_SBIAC && t.sblen <= TN_SBMAX);
        uint8_t b = buf[i];
        switch (t.state) {
        case ST_DATA:
            if (b == TN_IAC)
                t.state = ST_IAC;
            else
                databyte(t, b, data);
            break;
        case ST_IAC: command(t, b, data); break;
        case ST_OPT:
            if (t.verb == TN_WILL || t.verb == TN_WONT)
                hisverb(t, t.verb == TN_WILL, b, reply);
            else
                ourverb(t, t.verb == TN_DO, b, reply);
            t.state = ST_DATA;
            break;
        case ST_SBOPT:
            // The byte after SB names the option, and the body buffer starts again for each
            // subnegotiation.
            t.sbopt = b;
            t.sblen = 0;
            t.sbtoolong = false;
            t.state = ST_SB;
            break;
        case ST_SB:
            if (b == TN_IAC) {
                t.state = ST_SBIAC;
            } else if (t.sblen < TN_SBMAX) {
                t.sb[t.sblen++] = b;
            } else {
                // Bytes past TN_SBMAX are dropped, but the parser stays in ST_SB so the end is
                // still found.
                t.sbtoolong = true;
            }
            break;
        case ST_SBIAC:
            if (b == TN_IAC) {
                if (t.sblen < TN_SBMAX)
                    t.sb[t.sblen++] = b;
                else
                    t.sbtoolong = true;
                t.state = ST_SB;
            } else {
                // IAC SE ends it; any other command ends a subnegotiation the
                // caller never closed and counts as that command.
                subnegotiation(t);
                if (b == TN_SE)
                    t.state = ST_DATA;
                else
                    command(t, b, data);
            }
            break;
        }
    }
}

void telnetescape(const uint8_t *buf, size_t n, std::string &out)
{
    // Spans without 255 go out whole: this is the relay's bulk path.
    const uint8_t *end = buf + n;
    while (buf < end) {
        const void *iac = memchr(buf, TN_IAC, static_cast<size_t>(end - buf));
        const uint8_t *stop = iac != nullptr ? static_cast<const uint8_t *>(iac) + 1 : end;
        out.append(reinterpret_cast<const char *>(buf), static_cast<size_t>(stop - buf));
        // Each 255 is copied and followed by a second one: the bytes 'a', 255, 'b' go out as 'a',
        // 255, 255, 'b'.
        if (iac != nullptr)
            out += static_cast<char>(TN_IAC);
        buf = stop;
    }
}
