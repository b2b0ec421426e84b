import{u as d}from"./index-Bo8pEil1.js";const t=({prefix:e="pf-random-id-",children:a})=>{const r=d(e);return a(r)};t.displayName="GenerateId";export{t as G};
