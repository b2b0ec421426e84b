"""Errors of the broker that the web layer answers to the client."""


class ResponseError(Exception):
    """An error whose text is the answer: the web layer sends it as 400 with a bare JSON string."""
