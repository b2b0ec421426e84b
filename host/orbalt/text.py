"""Checks of text that comes from outside."""


def is_storable_text(value):
    """Text that every database stores as given: no NUL character and no lone surrogate."""
    return "\x00" not in value and not any("\ud800" <= char <= "\udfff" for char in value)
