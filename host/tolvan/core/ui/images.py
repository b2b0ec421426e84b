"""Images the broker shows when a record has none of its own."""

# A 16x16 PNG of a desktop screen.
DEFAULT_THUMB_BASE64 = (
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAM0lEQVR42mOwsXH7TwlmABFR0y6RhUcNGDWAugZQnJQZ"
    "sAAMhTjUUNcAop1NjAuIASC9AA+UCUF8oaq6AAAAAElFTkSuQmCC"
)
