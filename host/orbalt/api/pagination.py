from django.utils.translation import gettext as _
from rest_framework.exceptions import ValidationError
from rest_framework.pagination import LimitOffsetPagination


class OptionalLimitOffsetPagination(LimitOffsetPagination):
    """Pages a listing only when the client asks with `limit` or `offset`."""

    default_limit = 100
    max_limit = 1000

    def paginate_queryset(self, queryset, request, view=None):
        params = request.query_params
        if self.limit_query_param not in params and self.offset_query_param not in params:
            return None
        return super().paginate_queryset(queryset, request, view)

    def get_limit(self, request):
        if self.limit_query_param not in request.query_params:
            return self.default_limit
        return min(self.number(request, self.limit_query_param, minimum=1), self.max_limit)

    def get_offset(self, request):
        if self.offset_query_param not in request.query_params:
            return 0
        return self.number(request, self.offset_query_param, minimum=0)

    @staticmethod
    def number(request, name, minimum):
        text = request.query_params[name]
        if not text.isascii() or not text.isdigit() or int(text) < minimum:
            raise ValidationError(
                {name: [_("A whole number of at least %(minimum)d is required.") % {"minimum": minimum}]}
            )
        return int(text)


class LimitOffsetPages(OptionalLimitOffsetPagination):
    """Always pages, `default_limit` rows unless the client asks for another `limit`."""

    default_limit = 50

    def paginate_queryset(self, queryset, request, view=None):
        return LimitOffsetPagination.paginate_queryset(self, queryset, request, view)
