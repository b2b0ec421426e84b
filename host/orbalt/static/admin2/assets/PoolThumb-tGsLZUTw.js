import{j as o}from"./index-Le3ceGSZ.js";function s({thumb:a}){return a?o.jsx("img",{className:"pool-thumb",src:`data:image/png;base64,${a}`,alt:""}):null}export{s as P};
