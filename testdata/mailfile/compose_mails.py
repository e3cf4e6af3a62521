#!/usr/bin/env python3
"""Composes test mails with Python's standard email package.

Usage: compose_mails.py OUTDIR

For each case it writes OUTDIR/<case>.eml and OUTDIR/<case>.json; the JSON holds the From and
Subject that were set and, in order, every attachment that was put in (name, media type and
the bytes in Base64). Unnamed text and HTML bodies are not listed: they are no attachments.
"""

import base64
import json
import random
import sys
from datetime import datetime, timedelta, timezone
from email import policy
from email.header import Header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.utils import format_datetime

rng = random.Random(20240305)
DATE = format_datetime(datetime(2024, 3, 5, 14, 7, 9, tzinfo=timezone(timedelta(hours=1))))


def pdf(label, size=3000):
    return b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n" + label.encode() + b"\n" + rng.randbytes(size) + b"\n%%EOF\n"


def xml(nl="\n"):
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<rsm:CrossIndustryInvoice xmlns:rsm="urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100">',
        "  <Note>Lieferung März – Größe L, Preis 12,50 € je Stück; eine sehr lange Zeile, die beim "
        "Kodieren umbrochen werden muss, damit keine Zeile länger als 76 Zeichen wird.</Note>   ",
        "  <Name>Müller &amp; Söhne</Name>\t",
        "</rsm:CrossIndustryInvoice>",
    ]
    return (nl.join(lines) + nl).encode("utf-8")


def entry(name, mtype, data):
    return {"name": name, "type": mtype, "data": base64.b64encode(data).decode("ascii")}


def new_message(pol, sender, subject):
    msg = EmailMessage(policy=pol)
    msg["From"] = sender
    msg["To"] = "buchhaltung@kunde.example"
    msg["Subject"] = subject
    msg["Date"] = DATE
    return msg


def plain_pdf_xml(pol, nl):
    msg = new_message(pol, "Rechnungsstelle <rechnung@lieferant.example>", "Rechnung 2024-017")
    msg.set_content("Guten Tag," + nl + nl + "anbei die Rechnung." + nl)
    a = [("Rechnung 2024-017.pdf", "application", "pdf", pdf("a"), "base64"),
         ("xrechnung.xml", "application", "xml", xml(nl), "quoted-printable")]
    for name, main, sub, data, cte in a:
        msg.add_attachment(data, maintype=main, subtype=sub, filename=name, cte=cte)
    return msg, [entry(n, m + "/" + s, d) for n, m, s, d, _ in a], pol


def alternative_bodies(pol, nl):
    msg = new_message(pol, "info@lieferant.example", "Angebot")
    msg.set_content("Text" + nl)
    msg.add_alternative("<p>Text</p>" + nl, subtype="html")
    data = pdf("angebot")
    msg.add_attachment(data, maintype="application", subtype="pdf", filename="angebot.pdf")
    text = ("Notiz mit Umlauten: äöü" + nl + "zweite Zeile" + nl).encode("utf-8")
    msg.add_attachment(text, maintype="text", subtype="plain", filename="notiz.txt", cte="quoted-printable")
    return msg, [entry("angebot.pdf", "application/pdf", data), entry("notiz.txt", "text/plain", text)], pol


def rfc2231_names(pol, nl):
    msg = new_message(pol, "Jürgen Müller <j.mueller@lieferant.example>", "Rechnung für März – 12,50 €")
    msg.set_content("Anbei." + nl)
    names = ["Rechnung März.pdf",
             "Übersicht der Lieferungen im ersten Quartal für die Filiale Köln-Ehrenfeld – Teil 1 von 3.pdf",
             "発注書.xml"]
    out = []
    for i, name in enumerate(names):
        data = pdf(str(i)) if name.endswith(".pdf") else xml(nl)
        sub = "pdf" if name.endswith(".pdf") else "xml"
        msg.add_attachment(data, maintype="application", subtype=sub, filename=name)
        out.append(entry(name, "application/" + sub, data))
    return msg, out, pol


def rfc2047_names(pol, nl):
    # The classic API keeps the encoded words inside the quoted parameter, as older mailers write them.
    legacy = policy.compat32.clone(linesep=nl)
    msg = MIMEMultipart()
    msg["From"] = Header("Jürgen Müller", "iso-8859-1").encode() + " <j.mueller@lieferant.example>"
    msg["Subject"] = Header("Grüße aus Köln", "utf-8").encode()
    msg["Date"] = DATE
    msg.attach(MIMEText("Anbei." + nl, "plain", "utf-8"))
    out = []
    for name, charset in [("Rechnung Nr. 5 – März.pdf", "utf-8"), ("Gutschrift Größe.pdf", "iso-8859-1")]:
        data = pdf(name)
        part = MIMEApplication(data, "pdf")
        part.add_header("Content-Disposition", "attachment", filename=Header(name, charset).encode())
        msg.attach(part)
        out.append(entry(name, "application/pdf", data))
    return msg, out, legacy


def forwarded_mail(pol, nl):
    inner = new_message(pol, "rechnung@lieferant.example", "Rechnung 4711")
    inner.set_content("Die Rechnung." + nl)
    inner_pdf, inner_xml = pdf("inner"), xml(nl)
    inner.add_attachment(inner_pdf, maintype="application", subtype="pdf", filename="rechnung-4711.pdf")
    inner.add_attachment(inner_xml, maintype="application", subtype="xml", filename="rechnung-4711.xml",
                         cte="quoted-printable")
    outer = new_message(pol, "kollege@kunde.example", "WG: Rechnung 4711")
    outer.set_content("Zur Kenntnis." + nl)
    outer.add_attachment(inner)
    outer_pdf = pdf("outer")
    outer.add_attachment(outer_pdf, maintype="application", subtype="pdf", filename="lieferschein.pdf")
    return outer, [entry("rechnung-4711.pdf", "application/pdf", inner_pdf),
                   entry("rechnung-4711.xml", "application/xml", inner_xml),
                   entry("lieferschein.pdf", "application/pdf", outer_pdf)], pol


# The decoded From and Subject each case sets.
SENDERS = {
    "plain_pdf_xml": "Rechnungsstelle <rechnung@lieferant.example>",
    "alternative_bodies": "info@lieferant.example",
    "rfc2231_names": "Jürgen Müller <j.mueller@lieferant.example>",
    "rfc2047_names": "Jürgen Müller <j.mueller@lieferant.example>",
    "forwarded_mail": "kollege@kunde.example",
}
SUBJECTS = {
    "plain_pdf_xml": "Rechnung 2024-017",
    "alternative_bodies": "Angebot",
    "rfc2231_names": "Rechnung für März – 12,50 €",
    "rfc2047_names": "Grüße aus Köln",
    "forwarded_mail": "WG: Rechnung 4711",
}

CASES = [plain_pdf_xml, alternative_bodies, rfc2231_names, rfc2047_names, forwarded_mail]


def main():
    out = sys.argv[1]
    for make in CASES:
        for suffix, pol, nl in [("lf", policy.default, "\n"), ("crlf", policy.SMTP, "\r\n")]:
            msg, attachments, write_policy = make(pol, nl)
            name = f"{make.__name__}_{suffix}"
            with open(f"{out}/{name}.eml", "wb") as f:
                f.write(msg.as_bytes(policy=write_policy))
            expected = {"from": SENDERS[make.__name__], "subject": SUBJECTS[make.__name__],
                        "attachments": attachments}
            with open(f"{out}/{name}.json", "w", encoding="utf-8") as f:
                json.dump(expected, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
