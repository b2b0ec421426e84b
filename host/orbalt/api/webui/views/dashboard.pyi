"""The administration dashboard, counted afresh on every request (compiled module)."""

from typing import Any, TypeVar

from rest_framework.permissions import BasePermission
from rest_framework.request import Request
from rest_framework.response import Response
from rest_framework.views import APIView

_Url = TypeVar("_Url", bound=str)

def available_url(url: _Url, user: Any, perm: Any) -> _Url | str: ...

class Dashboard(APIView):
    permission_classes: list[type[BasePermission]]
    def get(self, request: Request, format: str | None = None) -> Response: ...
