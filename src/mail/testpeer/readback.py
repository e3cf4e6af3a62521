#!/usr/bin/env python3
"""Reads one Internet message from standard input with Python's email package (default policy) and prints what a
mail program would show of it as JSON: address headers as (name, address) pairs, the subject,
the text part and every attachment with its name, type and bytes, and every defect found."""
import base64
import email
import email.policy
import json
import sys


def addresses(msg, name):
    h = msg[name]
    if h is None:
        return None
    return [[a.display_name, a.addr_spec] for a in h.addresses]


def main():
    raw = sys.stdin.buffer.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    out = {
        "from": addresses(msg, "From"),
        "to": addresses(msg, "To"),
        "cc": addresses(msg, "Cc"),
        "bcc": msg["Bcc"],
        "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
        "headers": [k for k in msg.keys()],
        "defects": [],
        "text": None,
        "attachments": [],
    }
    for part in msg.walk():
        out["defects"] += [type(d).__name__ for d in part.defects]
        if part.is_multipart():
            continue
        if part.get_content_disposition() == "attachment":
            out["attachments"].append({
                "name": part.get_filename(),
                "type": part.get_content_type(),
                "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
            })
        elif out["text"] is None:
            out["text"] = part.get_content().replace("\r\n", "\n")
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
