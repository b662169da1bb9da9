import os
from typing import Any, Iterable, Literal, Optional, Union

from . import _Shipped

StrPath = Union[str, os.PathLike[str]]

def flat_record(record: dict[str, Any], shape: dict[str, Any]) -> dict[str, Any]: ...
def partition_size_for(count: int, threads: int) -> int: ...
def scan(paths_or_folder: Union[StrPath, bytes, Iterable[StrPath]], client: Any = ..., *, partition_size: Optional[int] = ...,
         npartitions: Optional[int] = ..., jobs: int = ..., signs: Union[None, StrPath, _Shipped] = ..., entropy: bool = ...,
         loader_offsets: bool = ...,
         deep: Union[None, bool, Literal["section", "file"]] = ..., deep_signs: Union[None, StrPath, _Shipped] = ...,
         imports: bool = ..., exports: bool = ..., resources: bool = ..., version_info: bool = ...,
         debug_directory: bool = ..., tls: bool = ..., clr: bool = ..., rich: bool = ..., load_config: bool = ..., security: bool = ...,
         hashes: bool = ..., signature: bool = ..., all: bool = ..., recursive: bool = ..., dataframe: bool = ...,
         to_folder: Optional[StrPath] = ...) -> Any: ...
