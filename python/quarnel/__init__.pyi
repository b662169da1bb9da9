import os
from typing import Any, Iterable, Iterator, Literal, Optional, Union

StrPath = Union[str, os.PathLike[str]]
Buffer = Union[bytes, bytearray, memoryview]
Record = dict[str, Any]
DeepScope = Union[None, bool, Literal["section", "file"]]
class _Shipped: ...

SignsArg = Union[None, "Signatures", StrPath, _Shipped]

SCHEMA: int
GROUPS: tuple[str, ...]
SHIPPED: _Shipped
SIGNS_PATH: str
DEEP_SIGNS_PATH: str

class Error(OSError):
    errno: Optional[int]
    strerror: str
    filename: Any
    def __init__(self, reason: str, filename: Any = ...) -> None: ...

class Signatures:
    path: StrPath
    def __init__(self, path: StrPath) -> None: ...

class _Scan(Iterator[Any]):
    def __next__(self) -> Any: ...
    def close(self) -> None: ...

def analyze(path_or_bytes: Union[StrPath, Buffer], *, signs: SignsArg = ..., entropy: bool = ...,
            loader_offsets: bool = ..., deep: DeepScope = ..., deep_signs: SignsArg = ..., imports: bool = ...,
            exports: bool = ..., resources: bool = ..., version_info: bool = ..., debug_directory: bool = ...,
            tls: bool = ..., clr: bool = ..., rich: bool = ..., load_config: bool = ..., security: bool = ..., hashes: bool = ...,
            signature: bool = ..., all: bool = ..., name: str = ...) -> Record: ...
def scan(paths: Union[StrPath, bytes, Iterable[Union[StrPath, bytes]]], *, jobs: Optional[int] = ...,
         signs: SignsArg = ..., entropy: bool = ..., loader_offsets: bool = ..., deep: DeepScope = ...,
         deep_signs: SignsArg = ..., imports: bool = ..., exports: bool = ..., resources: bool = ...,
         version_info: bool = ..., debug_directory: bool = ..., tls: bool = ..., clr: bool = ..., rich: bool = ...,
         load_config: bool = ..., security: bool = ..., hashes: bool = ..., signature: bool = ..., all: bool = ..., recursive: bool = ...,
         json_text: bool = ...) -> _Scan: ...
def list_files(folder: Union[StrPath, bytes], *, recursive: bool = ...) -> list[Any]: ...
