"""State codes of the broker's records: one-letter texts stored in the `state` fields."""


class State:
    ACTIVE = "A"
    INACTIVE = "I"
    BLOCKED = "B"
    USABLE = "U"
    PREPARING = "P"
    ERROR = "E"
    REMOVABLE = "M"
    REMOVED = "R"
    CANCELED = "C"

    @classmethod
    def choices(cls):
        return [
            (cls.ACTIVE, "Active"),
            (cls.INACTIVE, "Inactive"),
            (cls.BLOCKED, "Blocked"),
            (cls.USABLE, "Usable"),
            (cls.PREPARING, "Preparing"),
            (cls.ERROR, "Error"),
            (cls.REMOVABLE, "Removable"),
            (cls.REMOVED, "Removed"),
            (cls.CANCELED, "Canceled"),
        ]
