#!/usr/bin/python3
"""An independent AES-256-GCM in the store's sealed-file form.

aes_gcm_oracle.py KEY_HEX (seal|unseal IN OUT)...
"""
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

key = AESGCM(bytes.fromhex(sys.argv[1]))
jobs = sys.argv[2:]
for mode, source, target in zip(jobs[0::3], jobs[1::3], jobs[2::3]):
    data = open(source, "rb").read()
    if mode == "seal":
        nonce = os.urandom(12)
        out = nonce + key.encrypt(nonce, data, None)
    else:
        out = key.decrypt(data[:12], data[12:], None)
    open(target, "wb").write(out)
