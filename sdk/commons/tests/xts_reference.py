#!/usr/bin/python3
"""AES-XTS of a file by python3-cryptography, the reference of the XTS tests
(the openssl command line of this OpenSSL version refuses XTS ciphers).

Usage: xts_reference.py KEY_HEX IV_HEX FILE  -> the ciphertext, hexadecimal.
"""
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def main():
    key = bytes.fromhex(sys.argv[1])
    iv = bytes.fromhex(sys.argv[2])
    with open(sys.argv[3], "rb") as f:
        plain = f.read()
    encryptor = Cipher(algorithms.AES(key), modes.XTS(iv)).encryptor()
    sys.stdout.write((encryptor.update(plain) + encryptor.finalize()).hex().upper())


if __name__ == "__main__":
    main()
