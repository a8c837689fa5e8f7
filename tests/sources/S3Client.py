#!/usr/bin/env python3
"""An independent S3 client for the tests, on botocore: makes buckets,
writes and lists objects on a server, and signs a request with Signature
Version 4 so that the program's own signature can be compared with it.

  S3Client.py ENDPOINT ACCESS SECRET make-bucket BUCKET
  S3Client.py ENDPOINT ACCESS SECRET put BUCKET KEY          (body on stdin)
  S3Client.py ENDPOINT ACCESS SECRET list BUCKET              (keys, one a line, JSON strings)
  S3Client.py ENDPOINT ACCESS SECRET get BUCKET KEY           (body on stdout)
  S3Client.py - ACCESS SECRET sign METHOD URL AMZDATE REGION  (Authorization on stdout)
"""
import json
import sys

import botocore.session
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.config import Config
from botocore.credentials import Credentials


def client(endpoint, access, secret):
    session = botocore.session.get_session()
    return session.create_client(
        "s3", endpoint_url=endpoint, region_name="us-east-1",
        aws_access_key_id=access, aws_secret_access_key=secret,
        config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}))


def main():
    endpoint, access, secret, command = sys.argv[1:5]
    args = sys.argv[5:]
    if command == "sign":
        method, url, amz_date, region = args
        request = AWSRequest(method=method, url=url, data=b"")
        auth = S3SigV4Auth(Credentials(access, secret), "s3", region)
        # The steps of add_auth with this request's fixed time in place of the clock.
        request.context["timestamp"] = amz_date
        auth._modify_request_before_signing(request)
        canonical = auth.canonical_request(request)
        signature = auth.signature(auth.string_to_sign(request, canonical), request)
        auth._inject_signature_to_request(request, signature)
        print(request.headers["Authorization"])
        return
    s3 = client(endpoint, access, secret)
    if command == "make-bucket":
        s3.create_bucket(Bucket=args[0])
    elif command == "put":
        s3.put_object(Bucket=args[0], Key=args[1], Body=sys.stdin.buffer.read())
    elif command == "get":
        sys.stdout.buffer.write(s3.get_object(Bucket=args[0], Key=args[1])["Body"].read())
    elif command == "list":
        paginator = s3.get_paginator("list_objects_v2")
        for page in paginator.paginate(Bucket=args[0]):
            for item in page.get("Contents", []):
                print(json.dumps(item["Key"]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
