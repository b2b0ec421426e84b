#!/usr/bin/env python
from broker.manage import main

if __name__ == "__main__":
    main()
