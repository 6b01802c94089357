"""Text for synthesised office pages: words of several languages from
Debian's word lists, office vocabulary, and generated numbers, prices,
dates, codes, e-mail addresses and phone numbers.

    txt = doc_text.Text(rng)
    txt.words(5)          # a run of words in one language, some capitalised
    txt.token("price")    # "$1,249.00", "12,50 EUR", ...
"""

import os
import re
import unicodedata

# Debian word lists (package, file); each language's list is read once per
# process.
WORD_LISTS = {
    "en": ("wamerican", "/usr/share/dict/american-english"),
    "fr": ("wfrench", "/usr/share/dict/french"),
    "de": ("wngerman", "/usr/share/dict/ngerman"),
    "es": ("wspanish", "/usr/share/dict/spanish"),
    "it": ("witalian", "/usr/share/dict/italian"),
    "pt": ("wportuguese", "/usr/share/dict/portuguese"),
    "nl": ("wdutch", "/usr/share/dict/dutch"),
}
LANGUAGE_SHARE = {"en": 0.7, "fr": 0.06, "de": 0.06, "es": 0.05, "it": 0.05, "pt": 0.04, "nl": 0.04}
ASCII_ONLY_SHARE = 0.85     # runs of words kept to the engine's alphabet; the rest may carry accents

# Words offices print; written for this tool.
OFFICE = """Invoice Total Subtotal Tax VAT Date Due Amount Qty Quantity Description Unit Price Item No.
Account Customer Order Ship Bill To From Payment Terms Net Balance Discount Reference Page Name Address
City State ZIP Phone Fax E-mail Signature Department Manager Sales Marketing Finance Director Report
Summary Revenue Cost Profit Budget Q1 Q2 Q3 Q4 Year Month Week Notes Approved Received Paid Pending
Status Project Client Contact Office Branch Region North South East West Annual Quarterly Monthly
Agenda Minutes Meeting Attendees Action Items Deadline Owner Review Draft Final Confidential Memo
Receipt Cash Change Card Visa Thank you Store Cashier Terminal Transaction Approval Code Register
Field Applicant Employer Social Security Number Birth Gender Married Single Yes No Other Check Box
Section Part Line Schedule Form Instructions Estimated Rate Hours Overtime Gross Deductions Withheld
Company Ticker Shares Price Change Volume Market Cap Dividend Yield Earnings Ratio Growth Target
Chief Executive Officer Vice President Operations Human Resources Legal Engineering Support Team
Welcome Introduction Overview Agenda Roadmap Strategy Goals Results Next Steps Questions Conclusion
Open Daily Free Entry Tickets Event Concert Festival Menu Special Offer Sale Limited Time Call Now
""".split()
TLDS = ["com", "org", "net", "de", "fr", "es", "it", "nl", "co.uk", "io", "eu"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
MONTH_NAMES = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
               "October", "November", "December"]
CURRENCIES = ["EUR", "USD", "GBP", "CHF"]
_LISTS = {}


def _plain(word):
    return all(ord(c) < 128 for c in word)


def word_list(lang):
    """(all words, ASCII-only words) of one language, without possessives
    and one-letter entries."""
    if lang not in _LISTS:
        path = WORD_LISTS[lang][1]
        with open(path, encoding="utf-8", errors="ignore") as f:
            words = [unicodedata.normalize("NFC", w.strip()) for w in f]
        words = [w for w in words if len(w) > 1 and "'" not in w and re.fullmatch(r"[^\W\d_]+(-[^\W\d_]+)?", w)]
        _LISTS[lang] = (words, [w for w in words if _plain(w)])
    return _LISTS[lang]


def available():
    return [lang for lang, (_, path) in WORD_LISTS.items() if os.path.exists(path)]


class Text:
    def __init__(self, rng):
        self.rng = rng
        langs = available()
        share = [LANGUAGE_SHARE[lang] for lang in langs]
        self.langs, self.share = langs, [s / sum(share) for s in share]

    def pick(self, seq):
        return seq[int(self.rng.integers(len(seq)))]

    def language(self):
        return self.langs[int(self.rng.choice(len(self.langs), p=self.share))]

    def words(self, n, lang=None, case=None):
        """n words of one language: lower case, Capitalised, or UPPER."""
        lang = lang or self.language()
        full, plain = word_list(lang)
        pool = plain if self.rng.uniform() < ASCII_ONLY_SHARE else full
        out = []
        for _ in range(n):
            r = self.rng.uniform()
            if r < 0.12:
                w = self.pick(OFFICE)
            elif r < 0.2:
                w = self.token()
            else:
                w = self.pick(pool)
            out.append(w)
        case = case or self.pick(["lower"] * 6 + ["title"] * 2 + ["upper"])
        if case == "title":
            out = [w[:1].upper() + w[1:] for w in out]
        elif case == "upper":
            out = [w.upper() for w in out]
        elif case == "sentence" and out:
            out[0] = out[0][:1].upper() + out[0][1:]
        return out

    def sentence(self, n):
        """Words with a capital first letter, some punctuation, a full stop."""
        out = self.words(n, case="sentence")
        for i in range(len(out) - 1):
            if self.rng.uniform() < 0.08:
                out[i] += self.pick([",", ",", ";", ":"])
        if out:
            out[-1] += self.pick([".", ".", ".", "?", "!", ":"])
        if self.rng.uniform() < 0.05 and len(out) > 2:
            i = int(self.rng.integers(len(out) - 1))
            out[i], out[i + 1] = "(" + out[i], out[i + 1] + ")"
        return out

    def name(self):
        first = self.pick(word_list("en")[1]).capitalize()
        last = self.pick(word_list(self.language())[1]).capitalize()
        return [first, last] if self.rng.uniform() < 0.8 else [first[0] + ".", last]

    def company(self):
        base = [w.capitalize() for w in self.words(int(self.rng.integers(1, 3)), lang="en", case="lower")]
        suffix = self.pick(["Inc.", "Ltd.", "LLC", "GmbH", "S.A.", "& Co.", "Corp.", "B.V.", "S.r.l.", ""])
        out = base + ([suffix] if suffix else [])
        if self.rng.uniform() < 0.2:
            out.append("(" + "".join(w[0] for w in base).upper() + self.pick(["", "X", "N", "Y"]) + ")")
        return out

    def number(self, lo=0, hi=10000, decimals=0):
        v = self.rng.uniform(lo, hi)
        if decimals:
            s = f"{v:,.{decimals}f}"
        else:
            s = f"{int(v):,}" if self.rng.uniform() < 0.5 else str(int(v))
        if self.rng.uniform() < 0.2:   # continental separators
            s = s.replace(",", " ").replace(".", ",") if " " not in s else s
        return s

    def token(self, kind=None):
        """One generated word: a price, date, time, code, e-mail, phone
        number, percentage or plain number."""
        kind = kind or self.pick(["price", "date", "time", "code", "email", "phone", "percent", "number",
                                  "number", "price", "date", "code"])
        r = self.rng.uniform
        if kind == "price":
            v = f"{r(0, 10 ** r(1, 5)):,.2f}"
            if r() < 0.3:   # continental form, currency after
                return v.translate(str.maketrans(",.", ".,")) + " " + self.pick(CURRENCIES)
            return self.pick(["$", "$", "", "USD "]) + v
        if kind == "date":
            d, m, y = int(self.rng.integers(1, 29)), int(self.rng.integers(1, 13)), int(self.rng.integers(1990, 2031))
            return self.pick([f"{m:02d}/{d:02d}/{y}", f"{d:02d}.{m:02d}.{y}", f"{y}-{m:02d}-{d:02d}",
                              f"{d}-{MONTHS[m - 1]}-{y % 100:02d}", f"{d:02d}/{m:02d}/{y % 100:02d}",
                              f"({m:02d}/{d:02d}/{y})"])
        if kind == "time":
            return f"{int(self.rng.integers(0, 24)):02d}:{int(self.rng.integers(0, 60)):02d}" + self.pick(["", "", " h", ":00", "am", "pm"])
        if kind == "code":
            letters = "ABCDEFGHJKLMNPQRSTUVWXYZ"
            a = "".join(self.pick(letters) for _ in range(int(self.rng.integers(1, 4))))
            n = "".join(str(int(self.rng.integers(10))) for _ in range(int(self.rng.integers(3, 8))))
            return self.pick([f"{a}-{n}", f"{a}{n}", f"#{n}", f"{a}/{n[:2]}/{n[2:]}", f"No.{n}", f"{n}-{a}",
                              f"{a}{n[:2]}-{n[2:]}", f"ID:{n}"])
        if kind == "email":
            user = self.pick(word_list("en")[1]).lower()
            if r() < 0.5:
                user = self.pick("abcdefghijklmnoprstw") + "." + user
            dom = self.pick(word_list("en")[1]).lower()
            return f"{user}@{dom}.{self.pick(TLDS)}"
        if kind == "phone":
            d = lambda k: "".join(str(int(self.rng.integers(10))) for _ in range(k))  # noqa: E731
            return self.pick([f"({d(3)}) {d(3)}-{d(4)}", f"{d(3)}-{d(3)}-{d(4)}", f"+{d(2)} {d(2)} {d(4)} {d(4)}",
                              f"0{d(3)} {d(6)}", f"+1-{d(3)}-{d(3)}-{d(4)}", f"{d(2)}.{d(2)}.{d(2)}.{d(2)}.{d(2)}"])
        if kind == "percent":
            return f"{r(-50, 100):.{int(self.rng.integers(0, 3))}f}%"
        return self.number(0, 10 ** r(1, 6))
